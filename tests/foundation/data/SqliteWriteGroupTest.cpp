// Single-statement writes of many modules to one file, committed together: every caller gets its own
// statement's answer (a statement failing on its own fails only its caller, even one that makes the
// engine roll back the whole transaction), True only for a row that is stored, each caller waits for a
// busy file no longer than its own time-out, and a text that depends on its own connection (its
// temporary objects, its settings, its last insert) or controls a transaction runs there as before.
#include "tests/foundation/data/SqliteFixture.h"

#include "foundation/data/DataWorkers.h"
#include "foundation/data/ModuleConnection.h"
#include "foundation/data/SqliteHandle.h"
#include "tests/support/SqliteFile.h"

#include <QSet>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

using namespace nv;
using nv::test::SqliteFixture;

namespace {

using Clock = std::chrono::steady_clock;

const QString kShop = QStringLiteral("Shop/pa/ss");

struct Call
{
    QString sql;
    bool expected = true;
    int id = 0; // the row the call would store, 0 for none of its own
};

struct Answer
{
    const Call* call = nullptr;
    bool result = false;
};

class SqliteWriteGroup : public SqliteFixture
{
protected:
    void SetUp() override
    {
        SqliteFixture::SetUp();
        runOutside({QStringLiteral("create table sales(id integer primary key, qty int not null, note text)"),
                    QStringLiteral("create trigger no_negative before insert on sales when new.qty < 0 begin "
                                   "select raise(rollback, 'a negative quantity'); end"),
                    QStringLiteral("create table marks(id int, what text)")});
    }

    QString shopFile() const { return m_dir.file(QStringLiteral("Data/Shop.db")); }

    // Statements on Shop through a connection outside the layer.
    void runOutside(const QStringList& statements) { test::CreateSqliteDatabase(shopFile(), statements); }

    QSet<int> storedIds()
    {
        QSet<int> ids;
        for (const QVariantList& row : test::SqliteRows(shopFile(), QStringLiteral("select id from sales")))
            ids.insert(row.value(0).toInt());
        return ids;
    }

    // Each list of calls on a module of its own, all modules at once (after each ran `prepare` on its
    // connection); the answers, and in `commits` the commits the modules' connections made.
    std::vector<Answer> runModules(const std::vector<std::vector<Call>>& calls, int* commits = nullptr,
                                   const std::function<void(int module)>& prepare = {})
    {
        std::vector<std::vector<Answer>> answers(calls.size());
        std::atomic<int> committed{0};
        std::latch ready(std::ptrdiff_t(calls.size()));
        std::vector<std::thread> threads;
        for (size_t m = 0; m < calls.size(); ++m)
            threads.emplace_back([&, m] {
                ModuleConnection connection;
                ModuleConnection::Scope scope(connection);
                DataLock::run([&] {
                    EXPECT_TRUE(UseDatabase(kShop));
                    sqlite3_wal_hook(sqliteHandleOf(SharedConnection::database()), countCommit, &committed);
                });
                if (prepare)
                    prepare(int(m));
                ready.arrive_and_wait();
                for (const Call& call : calls[m])
                    answers[m].push_back({&call, ExecSqlLocal(kShop, call.sql, false)});
            });
        for (auto& t : threads)
            t.join();
        if (commits)
            *commits = committed;
        std::vector<Answer> all;
        for (const auto& a : answers)
            all.insert(all.end(), a.begin(), a.end());
        return all;
    }

    static int countCommit(void* counter, sqlite3*, const char*, int)
    {
        ++*static_cast<std::atomic<int>*>(counter);
        return SQLITE_OK;
    }
};

} // namespace

// Fifteen modules insert at once, each mixing in statements that fail on their own: a duplicate key,
// a NOT NULL column left empty, a two-row insert whose second row collides (nothing of it may stay),
// and a row a trigger refuses by rolling back the whole transaction (which takes the statements run
// with it along; they must be run again, not lost or failed). Every caller gets exactly its own
// answer, True rows are stored and nothing else is, each failure is logged once, by its own call,
// and the modules committed fewer times than they stored rows.
TEST_F(SqliteWriteGroup, EachCallerGetsItsOwnAnswerAndOnlyTrueRowsAreStored)
{
    runOutside({QStringLiteral("insert into sales(id, qty) values(1, 1)")});
    const int modules = 15, callsEach = 40;
    std::vector<std::vector<Call>> calls(modules);
    for (int m = 0; m < modules; ++m)
        for (int c = 0; c < callsEach; ++c) {
            const int id = 1000 + m * 100 + c;
            switch (c % 8) {
            case 3:
                calls[m].push_back(
                    {QStringLiteral("insert into sales(id, qty) values(1, %1)").arg(id), false});
                break;
            case 4:
                calls[m].push_back(
                    {QStringLiteral("insert into sales(id, qty) values(%1, null)").arg(id), false});
                break;
            case 5:
                calls[m].push_back(
                    {QStringLiteral("insert into sales(id, qty) select %1, 1 union all select 1, %1").arg(id),
                     false});
                break;
            case 6:
                calls[m].push_back(
                    {QStringLiteral("insert into sales(id, qty) values(%1, -1)").arg(id), false});
                break;
            default:
                calls[m].push_back(
                    {QStringLiteral("insert into sales(id, qty, note) values(%1, 1, 'm%2');").arg(id).arg(m),
                     true, id});
            }
        }
    int commits = 0;
    const std::vector<Answer> answers = runModules(calls, &commits);

    const QSet<int> stored = storedIds();
    const QByteArray log = operLog();
    int storedCalls = 0;
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.call->sql.toStdString());
        EXPECT_EQ(answer.result, answer.call->expected);
        if (answer.call->expected) {
            ++storedCalls;
            EXPECT_TRUE(stored.contains(answer.call->id));
        } else {
            EXPECT_EQ(log.count(answer.call->sql.toUtf8()), 1) << "times the failing statement was logged";
        }
    }
    EXPECT_EQ(stored.size(), storedCalls + 1) << "rows stored besides those answered True";
    EXPECT_TRUE(log.contains("a negative quantity"));
    EXPECT_LT(commits, storedCalls) << "every row was committed on its own";
}

// A file that can take no more pages (as a full disk): statements fail with the engine rolling back
// what was written with them. However the modules' statements were grouped, a True answer means the
// row is stored, and a row not stored is answered False.
TEST_F(SqliteWriteGroup, AGroupTheFileCannotTakeAnswersFalseToEveryCallerNotStored)
{
    const int modules = 15, callsEach = 20;
    std::vector<std::vector<Call>> calls(modules);
    const QString note(600, QLatin1Char('n'));
    for (int m = 0; m < modules; ++m)
        for (int c = 0; c < callsEach; ++c) {
            const int id = 1000 + m * 100 + c;
            calls[m].push_back(
                {QStringLiteral("insert into sales(id, qty, note) values(%1, 1, '%2')").arg(id).arg(note),
                 true, id});
        }
    const int pages = peek(QStringLiteral("Shop"), QStringLiteral("pragma page_count")).toInt();
    const std::vector<Answer> answers = runModules(calls, nullptr, [&](int) {
        ASSERT_TRUE(ExecSqlLocal(kShop, QStringLiteral("pragma max_page_count = %1").arg(pages + 6), false));
    });

    const QSet<int> stored = storedIds();
    int answeredTrue = 0;
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.call->sql.left(50).toStdString());
        EXPECT_EQ(answer.result, stored.contains(answer.call->id));
        answeredTrue += answer.result ? 1 : 0;
    }
    EXPECT_GT(answeredTrue, 0);
    EXPECT_LT(answeredTrue, modules * callsEach) << "the file never filled";
    EXPECT_EQ(stored.size(), answeredTrue);
    EXPECT_TRUE(operLog().contains("full")) << operLog().right(2000).toStdString();
}

// Another process holds the file past the time-out of 1 s while modules arrive one after another, each
// with one insert. Each is answered False once its own time-out has run out, not when the caller
// before it gave up plus a time-out of its own.
TEST_F(SqliteWriteGroup, EachCallerWaitsForABusyFileNoLongerThanItsOwnTimeOut)
{
    ConnectRec.TimeOut = 1;
    const QString name = QStringLiteral("outside.hold");
    {
        QSqlDatabase hold = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        hold.setDatabaseName(shopFile());
        ASSERT_TRUE(hold.open());
        ASSERT_TRUE(QSqlQuery(hold).exec(QStringLiteral("begin immediate")));
        const int modules = 8;
        std::vector<double> waited(modules);
        std::vector<int> answered(modules, -1);
        std::vector<std::thread> threads;
        for (int m = 0; m < modules; ++m)
            threads.emplace_back([&, m] {
                ModuleConnection connection;
                ModuleConnection::Scope scope(connection);
                DataLock::run([&] { EXPECT_TRUE(UseDatabase(kShop)); });
                std::this_thread::sleep_for(std::chrono::milliseconds(60 * m));
                const Clock::time_point start = Clock::now();
                answered[size_t(m)] = ExecSqlLocal(
                    kShop, QStringLiteral("insert into sales(id, qty) values(%1, 1)").arg(m + 1), false);
                waited[size_t(m)] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            });
        for (auto& t : threads)
            t.join();
        EXPECT_TRUE(QSqlQuery(hold).exec(QStringLiteral("rollback")));
        for (int m = 0; m < modules; ++m) {
            SCOPED_TRACE(m);
            EXPECT_EQ(answered[size_t(m)], 0);
            EXPECT_GE(waited[size_t(m)], 950.0);
            EXPECT_LT(waited[size_t(m)], 1500.0);
        }
    }
    QSqlDatabase::removeDatabase(name);
    EXPECT_TRUE(storedIds().isEmpty());
    EXPECT_TRUE(operLog().contains("locked"));
}

// While fourteen modules keep inserting, other modules run texts that would go wrong on another
// connection or inside a group: each must be answered and stored as it would be alone.
TEST_F(SqliteWriteGroup, TextsThatDependOnTheirConnectionOrTransactionRunAsAlone)
{
    runOutside(
        {QStringLiteral("create table parents(id integer primary key)"),
         QStringLiteral("create table children(id integer primary key, parent int references parents(id))")});
    struct Case
    {
        const char* name;
        QStringList before; // on the case's own connection, first
        const char* sql;    // %1 a new id, %2 another one
        bool expected;
        const char* readBack; // what the calls stored, or null when only the answer tells
        int storedPerCall;
    };
    const std::vector<Case> cases = {
        {"a temporary table of the connection",
         {"create temp table mine(x)"},
         "insert into mine values(%1)",
         true,
         nullptr,
         0},
        {"a temporary trigger of the connection",
         {"create temp trigger mark_nine after insert on main.sales when new.qty = 9 begin insert into "
          "marks(id, what) values(new.id, 'temp trigger'); end"},
         "insert into sales(id, qty) values(%1, 9)",
         true,
         "select count(*) from marks where what = 'temp trigger'",
         1},
        {"a read-only connection",
         {"pragma query_only = 1"},
         "insert into sales(id, qty) values(%1, 11)",
         false,
         "select count(*) from sales where qty = 11",
         0},
        {"foreign keys switched on",
         {"pragma foreign_keys = on"},
         "insert into children(id, parent) values(%1, 999)",
         false,
         "select count(*) from children",
         0},
        {"like made case sensitive, which cannot be read back",
         {"pragma case_sensitive_like = 1"},
         "insert into sales(id, qty) select %1, 16 where 'A' like 'a'",
         true,
         "select count(*) from sales where qty = 16",
         0},
        {"its own transaction, committed",
         {},
         "begin; insert into sales(id, qty) values(%1, 12); commit",
         true,
         "select count(*) from sales where qty = 12",
         1},
        {"its own transaction, left open",
         {},
         "begin; insert into sales(id, qty) values(%1, 13)",
         false,
         "select count(*) from sales where qty = 13",
         0},
        {"a savepoint left open",
         {},
         "savepoint mine; insert into sales(id, qty) values(%1, 14)",
         false,
         "select count(*) from sales where qty = 14",
         0},
        {"two statements",
         {},
         "insert into sales(id, qty) values(%1, 15); insert into sales(id, qty) values(%2, 15)",
         true,
         "select count(*) from sales where qty = 15",
         2},
    };
    const int rounds = 12;
    std::vector<std::vector<Call>> calls(cases.size());
    for (size_t c = 0; c < cases.size(); ++c)
        for (int r = 0; r < rounds; ++r) {
            // Negative: no key of the inserters, nor one the engine picks.
            const int id = -(100000 + int(c) * 1000 + r * 2);
            calls[c].push_back({QString::fromUtf8(cases[c].sql).arg(id).arg(id - 1), cases[c].expected});
        }
    std::atomic<bool> casesDone{false};
    std::atomic<int> inserted{0};
    std::vector<std::thread> inserters;
    for (int m = 0; m < 14; ++m)
        inserters.emplace_back([&, m] {
            ModuleConnection connection;
            ModuleConnection::Scope scope(connection);
            for (int r = 1; !casesDone; ++r)
                if (ExecSqlLocal(
                        kShop,
                        QStringLiteral("insert into sales(id, qty) values(%1, 1)").arg(m * 1000000 + r),
                        false))
                    ++inserted;
        });
    const std::vector<Answer> answers = runModules(calls, nullptr, [&](int module) {
        for (const QString& text : cases[size_t(module)].before)
            ASSERT_TRUE(ExecSqlLocal(kShop, text, false)) << text.toStdString();
    });
    casesDone = true;
    for (auto& t : inserters)
        t.join();

    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(cases[c].name);
        for (int r = 0; r < rounds; ++r)
            EXPECT_EQ(answers[c * rounds + size_t(r)].result, cases[c].expected)
                << answers[c * rounds + size_t(r)].call->sql.toStdString();
        if (cases[c].readBack) {
            EXPECT_EQ(peek(QStringLiteral("Shop"), QString::fromUtf8(cases[c].readBack)).toInt(),
                      cases[c].storedPerCall * rounds);
        }
    }
    EXPECT_GT(inserted.load(), 0);
}
