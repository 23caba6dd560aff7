// The database thread; see DbExecutor.h.
#include "foundation/data/DbExecutor.h"

#include <QSqlDatabase>
#include <QStringList>

#include <atomic>

namespace nv {

namespace {
std::atomic<int> executorCount{0};
}

DbExecutor::DbExecutor() : m_connectionName(QStringLiteral("nv.shared.%1").arg(++executorCount))
{
    std::promise<void> started;
    m_thread = std::thread([this, &started] {
        m_threadId = std::this_thread::get_id();
        started.set_value();
        loop();
    });
    started.get_future().wait();
}

DbExecutor::~DbExecutor()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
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

void DbExecutor::loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // The job is a packaged task: its exceptions travel to the waiting caller, none escapes here.
        job();
    }
    // The connections belong to this thread (the shared one, and one per database file of the embedded
    // engine, named after it); they are closed and removed here or never.
    for (const QString& name : QSqlDatabase::connectionNames()) {
        if (name == m_connectionName || name.startsWith(m_connectionName + QLatin1Char('/'))) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }
}

} // namespace nv
