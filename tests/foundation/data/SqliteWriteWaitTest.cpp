// Writers of one database file in one process: a writer that finds the file taken by another module's
// connection starts as soon as that writer ends (not at the engine's next timed retry), fifteen modules
// writing at once all store their rows, and a writer of another process is still waited for up to the
// busy time-out, and no longer.
#include "tests/foundation/data/SqliteFixture.h"

#include "foundation/data/DataWorkers.h"
#include "foundation/data/ModuleConnection.h"

#include <QSqlError>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace nv;
using nv::test::SqliteFixture;

namespace {

using Clock = std::chrono::steady_clock;

const QString kShop = QStringLiteral("Shop/pa/ss");

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

class SqliteWriteWait : public SqliteFixture
{
protected:
    // Holds Shop's write lock for `ms` from a connection outside the layer, as a tool or another
    // process does (it takes part in nothing of the process's own); returns once the lock is held.
    std::thread holdOutside(int ms)
    {
        std::atomic<bool> held{false};
        std::thread holder([this, ms, &held] {
            const QString name = QStringLiteral("outside");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(m_dir.file(QStringLiteral("Data/Shop.db")));
                EXPECT_TRUE(db.open());
                QSqlQuery q(db);
                EXPECT_TRUE(q.exec(QStringLiteral("begin immediate")));
                held = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                EXPECT_TRUE(q.exec(QStringLiteral("commit")));
            }
            QSqlDatabase::removeDatabase(name);
        });
        while (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return holder;
    }
};

} // namespace

// One module holds the file in a write transaction for a while; another module's insert, which came
// meanwhile, must be done right after the commit, and a third module's read must not wait at all. The
// engine's timed retries (up to 100 ms apart) finished it tens of milliseconds later on average; the median
// of several rounds tells them apart however loaded the machine is.
TEST_F(SqliteWriteWait, AWaitingWriterStartsWhenTheWriterBeforeItEnds)
{
    std::vector<double> delays;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> holding{false};
        Clock::time_point committed;
        std::thread holder([&] {
            ModuleConnection connection;
            ModuleConnection::Scope scope(connection);
            DataLock::run([&] {
                EXPECT_TRUE(UseDatabase(kShop));
                QSqlQuery q(SharedConnection::database());
                EXPECT_TRUE(q.exec(QStringLiteral("begin immediate")));
                EXPECT_TRUE(q.exec(QStringLiteral("insert into items values(%1, 'held')").arg(round)));
                holding = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(150 + 17 * round));
                EXPECT_TRUE(q.exec(QStringLiteral("commit"))) << q.lastError().text().toStdString();
                committed = Clock::now();
            });
        });
        while (!holding)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bool stored = false;
        Clock::time_point done;
        std::thread waiter([&] {
            ModuleConnection connection;
            ModuleConnection::Scope scope(connection);
            stored = ExecSqlLocal(
                kShop, QStringLiteral("insert into items values(%1, 'waited')").arg(100 + round), false);
            done = Clock::now();
        });
        // A reader meanwhile waits for neither writer.
        Clock::time_point read;
        {
            ModuleConnection connection;
            ModuleConnection::Scope scope(connection);
            QVariant data;
            GetLargeDataLocal(kShop, QStringLiteral("select count(*) from items"), -1, data);
            read = Clock::now();
            EXPECT_EQ(data.metaType().id(), QMetaType::QByteArray);
        }
        holder.join();
        waiter.join();
        ASSERT_TRUE(stored);
        EXPECT_LT(read, committed);
        delays.push_back(msBetween(committed, done));
    }
    std::sort(delays.begin(), delays.end());
    const double median = (delays[3] + delays[4]) / 2;
    EXPECT_LT(median, 15.0) << "ms from one writer's commit to the waiting writer's end; longest "
                            << delays.back();
}

// Fifteen modules insert at once, with a busy time-out of 2 s: every insert is stored, none gives up.
TEST_F(SqliteWriteWait, FifteenWritersOfOneProcessAllStore)
{
    ConnectRec.TimeOut = 2;
    const int writers = 15, rows = 40;
    std::atomic<int> failed{0};
    std::vector<std::vector<double>> latencies(writers);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            ModuleConnection connection;
            ModuleConnection::Scope scope(connection);
            for (int r = 0; r < rows; ++r) {
                const Clock::time_point start = Clock::now();
                if (!ExecSqlLocal(
                        kShop, QStringLiteral("insert into items values(%1, 'w')").arg(w * 1000 + r), false))
                    ++failed;
                latencies[size_t(w)].push_back(msBetween(start, Clock::now()));
            }
        });
    for (auto& t : threads)
        t.join();
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(failed.load(), 0) << "p99 " << all[all.size() * 99 / 100] << " ms, longest " << all.back();
    EXPECT_EQ(peek(QStringLiteral("Shop"), QStringLiteral("select count(*) from items")).toInt(),
              writers * rows);
}

// A writer of another process says nothing when it ends: a module's insert waits for it through the
// engine's steps, and stores once it has ended within the time-out, or fails at the time-out.
TEST_F(SqliteWriteWait, AWriterOfAnotherProcessIsWaitedForUpToTheTimeOut)
{
    ConnectRec.TimeOut = 1;
    ModuleConnection connection;
    ModuleConnection::Scope scope(connection);

    std::thread holder = holdOutside(300);
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(ExecSqlLocal(kShop, QStringLiteral("insert into items values(1, 'after')"), false));
    EXPECT_GE(msBetween(start, Clock::now()), 250.0);
    holder.join();

    holder = holdOutside(1600);
    start = Clock::now();
    EXPECT_FALSE(ExecSqlLocal(kShop, QStringLiteral("insert into items values(2, 'locked out')"), false));
    const double waited = msBetween(start, Clock::now());
    holder.join();
    EXPECT_GE(waited, 950.0);
    EXPECT_LT(waited, 1550.0);
    EXPECT_TRUE(operLog().contains("locked")) << operLog().toStdString();
}
