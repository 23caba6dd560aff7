// The one thread that owns a database connection. Qt ties a QSqlDatabase to the thread that opened
// it, so the connection every call shares lives here and callers hand it jobs: run() queues the job,
// waits for it and returns its result (or rethrows its exception) on the calling thread. Jobs run one
// at a time in arrival order, so a database switch and the statements that rely on it, put in one
// job, are never interleaved with another caller's. A job that calls run() again (a worker inside
// a job) runs inline, which is what makes the data lock re-entrant.
//
// A caller that waits longer than the slow-wait limit (5000 ms, the pool's own wait) for its job to
// start is reported once per job holding the thread, with the statement that job is running (the
// workers name it with setActivity), so an operator sees which statement keeps the others waiting.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace nv {

class DbExecutor
{
public:
    DbExecutor();
    // Runs the jobs already queued, then stops the thread.
    ~DbExecutor();
    DbExecutor(const DbExecutor&) = delete;
    DbExecutor& operator=(const DbExecutor&) = delete;

    template <class Job> auto run(Job&& job) -> std::invoke_result_t<Job&>
    {
        using Result = std::invoke_result_t<Job&>;
        if (onExecutorThread())
            return job();
        std::packaged_task<Result()> task(std::ref(job));
        std::future<Result> done = task.get_future();
        enqueue([&task] { task(); });
        if (done.wait_for(std::chrono::milliseconds(m_slowWaitMs.load())) == std::future_status::timeout)
            reportSlowWait();
        return done.get();
    }

    // What the running job is doing (its statement), for the slow-wait report. Inside a job only.
    void setActivity(const QString& text);
    // The slow-wait limit and where its reports go (tests; the default reporter logs a warning).
    void setSlowWaitMs(int ms) { m_slowWaitMs = ms; }
    void setSlowWaitReporter(std::function<void(const QString&)> reporter);

    bool onExecutorThread() const { return std::this_thread::get_id() == m_threadId; }

    // A connection name unique to this executor, for QSqlDatabase::addDatabase on its thread.
    QString connectionName() const { return m_connectionName; }

private:
    void enqueue(std::function<void()> job);
    void loop();
    void reportSlowWait();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    // The running job (under m_mutex): its number, start, activity, and whether it was reported.
    bool m_busy = false;
    std::uint64_t m_jobNumber = 0;
    std::uint64_t m_reportedJob = 0;
    std::chrono::steady_clock::time_point m_jobStarted;
    QString m_activity;
    std::function<void(const QString&)> m_slowWaitReporter;
    std::atomic<int> m_slowWaitMs{5000};
    QString m_connectionName;
    std::thread m_thread;
    std::thread::id m_threadId;
};

} // namespace nv
