// The database thread: jobs from many threads run one at a time on one thread, a job may start
// nested jobs (they run inline instead of waiting for themselves), and a job's exception reaches the
// caller that handed it over; a caller kept waiting too long is reported once, with the statement
// that holds the thread.
#include "foundation/data/DataLock.h"
#include "foundation/data/DatabaseError.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace nv;

TEST(DbExecutor, JobsRunOneAtATimeOnOneThread)
{
    DbExecutor executor;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> wrongThread{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 15; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                executor.run([&] {
                    if (inside.fetch_add(1) != 0)
                        ++overlaps;
                    if (!executor.onExecutorThread())
                        ++wrongThread;
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                });
        });
    for (std::thread& c : callers)
        c.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(wrongThread.load(), 0);
    EXPECT_FALSE(executor.onExecutorThread());
}

TEST(DbExecutor, NestedJobsRunInlineAndExceptionsReachTheCaller)
{
    const int nested = DataLock::run([] {
        EXPECT_TRUE(DataLock::held());
        return DataLock::run([] { return DataLock::run([] { return 42; }); });
    });
    EXPECT_EQ(nested, 42);
    EXPECT_FALSE(DataLock::held());

    try {
        DataLock::run([] { throw DatabaseError(QStringLiteral("Use Nowhere: no such database")); });
        ADD_FAILURE() << "no exception";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Use Nowhere: no such database"));
    }
    // The thread survives a failed job.
    EXPECT_EQ(DataLock::run([] { return 7; }), 7);
}

TEST(DbExecutor, ALongWaitIsReportedOnceWithTheStatementHoldingTheThread)
{
    DbExecutor executor;
    executor.setSlowWaitMs(50);
    std::mutex mutex;
    QStringList reports;
    executor.setSlowWaitReporter([&](const QString& text) {
        std::lock_guard lock(mutex);
        reports << text;
    });
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        executor.run([&] {
            executor.setActivity(QStringLiteral("update stock set qty = qty - 1"));
            holding = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        });
    });
    while (!holding)
        std::this_thread::yield();
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] { executor.run([] {}); });
    for (auto& t : waiters)
        t.join();
    holder.join();
    ASSERT_EQ(reports.size(), 1) << "four waiters, one holder: one report";
    EXPECT_TRUE(reports[0].contains("update stock set qty = qty - 1")) << reports[0].toStdString();

    // Short jobs keep nobody waiting that long: nothing more is reported.
    for (int i = 0; i < 20; ++i)
        executor.run([] {});
    EXPECT_EQ(reports.size(), 1);
}
