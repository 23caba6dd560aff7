// The database thread; see DbExecutor.h.
#include "foundation/data/DbExecutor.h"

#include "foundation/data/DataLog.h"

#include <QSqlDatabase>
#include <QStringList>

#include <atomic>

namespace nv {

namespace {
// Shared by every executor in the process, so each one gets a distinct connection-name suffix.
std::atomic<int> executorCount{0};
}

DbExecutor::DbExecutor() : m_connectionName(QStringLiteral("nv.shared.%1").arg(++executorCount))
{
    std::promise<void> started;
    // `started` lives on the constructor's stack; the constructor waits below until the thread has
    // used it.
    m_thread = std::thread([this, &started] {
        m_threadId = std::this_thread::get_id();
        started.set_value();
        loop();
    });
    // After this wait m_threadId is set, so onExecutorThread answers correctly from the first
    // run().
    started.get_future().wait();
}

DbExecutor::~DbExecutor()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // The loop breaks only on an empty queue, so every job queued before shutdown still runs
    // before the join returns.
    m_thread.join();
}

void DbExecutor::enqueue(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void DbExecutor::setActivity(const QString& text)
{
    std::lock_guard lock(m_mutex);
    m_activity = text;
}

void DbExecutor::setSlowWaitReporter(std::function<void(const QString&)> reporter)
{
    std::lock_guard lock(m_mutex);
    m_slowWaitReporter = std::move(reporter);
}

void DbExecutor::reportSlowWait()
{
    QString text;
    std::function<void(const QString&)> reporter;
    {
        std::lock_guard lock(m_mutex);
        // Each waiting caller may call this, but one job is reported once, whichever caller times
        // out first.
        if (!m_busy || m_reportedJob == m_jobNumber)
            return;
        m_reportedJob = m_jobNumber;
        const auto heldMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - m_jobStarted)
                                .count();
        text = QStringLiteral("a database call has waited over %1 ms for the data lock; the job holding it "
                              "has run for %2 ms: %3")
                   .arg(m_slowWaitMs.load())
                   .arg(heldMs)
                   .arg(m_activity.isEmpty() ? QStringLiteral("(no statement named)") : m_activity);
        reporter = m_slowWaitReporter;
    }
    // The reporter is called after the mutex is released, so it may itself call setActivity or
    // setSlowWaitReporter without deadlock.
    if (reporter)
        reporter(text);
    else
        qCWarning(lcData).noquote() << text;
}

void DbExecutor::loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Reached with an empty queue only when stopping, because the wait predicate returns
            // on a job or on stop.
            if (m_jobs.empty())
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
            ++m_jobNumber;
            m_jobStarted = std::chrono::steady_clock::now();
            // Cleared at each start, so a report never shows the previous job's statement.
            m_activity.clear();
        }
        // The job is a packaged task: its exceptions travel to the waiting caller, none escapes here.
        job();
        std::lock_guard lock(m_mutex);
        m_busy = false;
        m_activity.clear();
    }
    // The connections belong to this thread (the shared one, and one per database file of the embedded
    // engine, named after it); they are closed and removed here or never.
    for (const QString& name : QSqlDatabase::connectionNames()) {
        // Matches the executor's own name and its "name/…" per-file connections, but never another
        // executor's names.
        if (name == m_connectionName || name.startsWith(m_connectionName + QLatin1Char('/'))) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }
}

} // namespace nv
