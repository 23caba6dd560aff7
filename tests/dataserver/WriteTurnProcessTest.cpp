// Writers of one database file through the real programs, on the embedded engine: clients reach
// NvsoftDataServer through NvSocket and straight at its own port, each on a module of its own (so each
// has a database connection of its own, whose settings its texts may change). A query sent as a
// statement holds no writer up; no caller waits past its time-out for the writes before its own; a
// statement that breaks a deferred reference fails alone, in a group of writers and in an upload
// batch; and what many clients' writes store at once is what the same calls store one client at a
// time. What was stored is read from the file outside the server.
#include "DataServerProcess.h"
#include "UploadStream.h"
#include "comserver/ClientConnection.h"
#include "comserver/IniRegistryStore.h"
#include "dataserver/ServerBuild.h"
#include "foundation/core/PassScramble.h"
#include "tests/support/RelayProcess.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

using namespace nv;
using namespace nv::dataserver;

namespace {

const char* const kPassword = "demo/pw";

// A client's call and its answer, with when it was sent and answered (ms from the run's start).
struct Call
{
    QString sql;
    QVariant answer;
    qint64 sentMs = 0;
    qint64 answeredMs = 0;
};

class WriteTurn : public ::testing::Test
{
protected:
    // The server on the embedded engine with [DataBase] TimeOut = `timeoutS`, its databases made of
    // `schema` (Shop, and Alone for a run one client at a time), and NvSocket.
    void start(int timeoutS, const QStringList& schema)
    {
        dir.writeFile("Sys.ini",
                      QStringLiteral("[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\nTimeOut=%2\r\n")
                          .arg(EncodePass(QString::fromLatin1(kPassword)))
                          .arg(timeoutS)
                          .toUtf8());
        test::CreateSqliteDatabase(dir.file("Data/Master.db"), {});
        const QStringList withNums =
            schema + QStringList{"create table nums(v int)",
                                 "insert into nums with recursive c(x) as (select 1 union all select x + 1 "
                                 "from c where x < 1000) select x from c"};
        test::CreateSqliteDatabase(dir.file("Data/Shop.db"), withNums);
        test::CreateSqliteDatabase(dir.file("Data/Alone.db"), withNums);
        // The clients connect afresh for every run, more than NvSocket's cap of new connections of one
        // address allows.
        ASSERT_NE(relay.start(dir.copyProgram("NvSocket"), {"--max-new-per-address", "0"}, dir.path()), 0);
        ASSERT_TRUE(test::StartDataServer(server, dir, dataServerBuild()));
        const QString endpoint = com::IniRegistryStore(dir.file("Registry.ini"))
                                     .value("CLSID\\" + dataServerBuild().moduleClsid, "Endpoint");
        serverPort = quint16(endpoint.section(':', -1).toUInt());
        ASSERT_NE(serverPort, 0) << endpoint.toStdString();
        // The server serves before its database connections are open: the clients start once they are.
        com::ClientConnection first;
        connect(first, 0);
        bool ready = false;
        for (int i = 0; i < 100 && !ready; ++i) {
            ready = first.call("GetLargeData", {db("Shop"), "select 1 as one", -1}).result.metaType().id() ==
                    QMetaType::QByteArray;
            if (!ready)
                QThread::msleep(100);
        }
        ASSERT_TRUE(ready) << server.process().readAllStandardError().toStdString();
    }

    static QString db(const char* name) { return QString::fromLatin1(name) + "/" + kPassword; }

    // Connects `c` to a module of its own: client `n` through NvSocket when even, else straight at the
    // server's port.
    void connect(com::ClientConnection& c, int n)
    {
        const ServerBuild& b = dataServerBuild();
        com::ClientConnection::Options options;
        options.callTimeoutMs = 60000; // a call left unanswered fails the test instead of stalling it
        c.connect("127.0.0.1", n % 2 == 0 ? relay.port() : serverPort, b.moduleClsid, b.moduleProgId,
                  options);
    }

    // Runs each client's calls (ExecSql on `database`) on its own connection, all clients at once, or
    // one client after another when `oneAtATime`; `before` runs first on each client's module.
    std::vector<std::vector<Call>> runClients(const QString& database, std::vector<std::vector<Call>> calls,
                                              bool oneAtATime, const std::vector<QStringList>& before = {})
    {
        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<com::ClientConnection>> clients;
        for (size_t n = 0; n < calls.size(); ++n) {
            clients.push_back(std::make_unique<com::ClientConnection>());
            connect(*clients.back(), int(n));
            for (const QString& text : before.size() > n ? before[n] : QStringList())
                EXPECT_EQ(clients.back()->invoke("ExecSql", {database, text}), QVariant(true))
                    << text.toStdString();
        }
        const auto run = [&](size_t n) {
            for (Call& call : calls[n]) {
                call.sentMs = clock.elapsed();
                call.answer = clients[n]->call("ExecSql", {database, call.sql}).result;
                call.answeredMs = clock.elapsed();
            }
        };
        // The clients run on threads of their own while this one reads what the server writes to
        // stderr (each failing statement is logged there), so a full pipe never stalls the server.
        std::atomic<size_t> done{0};
        std::vector<std::thread> threads;
        std::latch ready(std::ptrdiff_t(calls.size()));
        if (oneAtATime) {
            threads.emplace_back([&] {
                for (size_t n = 0; n < calls.size(); ++n) {
                    run(n);
                    ++done;
                }
            });
        } else {
            for (size_t n = 0; n < calls.size(); ++n)
                threads.emplace_back([&, n] {
                    ready.arrive_and_wait();
                    run(n);
                    ++done;
                });
        }
        while (done.load() < calls.size()) {
            server.process().waitForReadyRead(50);
            server.process().readAllStandardError();
        }
        for (auto& t : threads)
            t.join();
        return calls;
    }

    QList<QVariantList> rows(const char* database, const QString& query)
    {
        return test::SqliteRows(dir.file(QStringLiteral("Data/%1.db").arg(QString::fromLatin1(database))),
                                query);
    }

    // A bound for slowQuery() with which the server takes about `ms` to answer it: what makes a
    // statement slow in the server, on this machine.
    qint64 boundTaking(int ms)
    {
        com::ClientConnection probe;
        connect(probe, 1);
        for (qint64 bound = 1;; bound *= 2) {
            QElapsedTimer timer;
            timer.start();
            probe.call("GetLargeData", {db("Shop"), slowQuery(bound), -1});
            const qint64 took = timer.elapsed();
            if (took >= 250 || bound >= 1000)
                return std::min<qint64>(1000, bound * ms / std::max<qint64>(took, 1));
        }
    }
    // Counts a million rows of the table `nums` per unit of `bound`.
    static QString slowQuery(qint64 bound)
    {
        return QStringLiteral(
                   "select count(*) from nums a, nums b, nums c where a.v <= %1 and b.v > 0 and c.v > 0")
            .arg(bound);
    }

    test::TempAppDir dir;
    test::RelayProcess relay;
    test::ProgramProcess server;
    quint16 serverPort = 0;
};

} // namespace

// A query of several seconds sent as a statement (ExecSql) while fourteen clients insert one row
// each: the query takes no writer's turn, so every insert is answered True within a second, as when
// the query is sent through GetLargeData.
TEST_F(WriteTurn, AQuerySentAsAStatementHoldsNoWriterUp)
{
    start(10, {"create table sales(id integer primary key, qty int)"});
    const qint64 bound = boundTaking(4000);
    com::ClientConnection querying;
    connect(querying, 0);
    QVariant queried;
    QElapsedTimer queryTime;
    queryTime.start();
    std::thread query([&] { queried = querying.call("ExecSql", {db("Shop"), slowQuery(bound)}).result; });
    QThread::msleep(300);
    std::vector<std::vector<Call>> calls(14);
    for (size_t n = 0; n < calls.size(); ++n)
        calls[n].push_back({QStringLiteral("insert into sales(id, qty) values(%1, 1)").arg(n + 1)});
    const auto answered = runClients(db("Shop"), calls, false);
    const qint64 insertsDone = queryTime.elapsed();
    query.join();
    EXPECT_EQ(queried, QVariant(true));
    EXPECT_GT(queryTime.elapsed(), insertsDone) << "the query ended before the inserts: nothing was tried";
    for (const auto& client : answered)
        for (const Call& call : client) {
            SCOPED_TRACE(call.sql.toStdString());
            EXPECT_EQ(call.answer, QVariant(true));
            EXPECT_LT(call.answeredMs - call.sentMs, 1000);
        }
    EXPECT_EQ(rows("Shop", "select count(*) from sales"), (QList<QVariantList>{{14}}));
}

// A grouped insert whose query runs for seconds, with four single-row inserts queued behind it (all
// behind a first insert that waits for another process's hold on the file): each of the four is
// answered False at its own time-out of 3 s, with the busy failure, and nothing of it is stored; the
// slow insert and the first one are stored.
TEST_F(WriteTurn, ACallerWaitsForTheWritesBeforeItsOwnNoLongerThanItsTimeOut)
{
    start(3, {"create table sales(id integer primary key, qty int)"});
    const qint64 bound = boundTaking(6000);
    QElapsedTimer clock;
    clock.start();
    std::vector<Call> calls = {
        {"insert into sales(id, qty) values(1, 1)"},
        {QStringLiteral("insert into sales(id, qty) select 2, (%1)").arg(slowQuery(bound))},
    };
    for (int i = 0; i < 4; ++i)
        calls.push_back({QStringLiteral("insert into sales(id, qty) values(%1, 1)").arg(10 + i)});
    std::vector<std::unique_ptr<com::ClientConnection>> clients;
    for (size_t n = 0; n < calls.size(); ++n) {
        clients.push_back(std::make_unique<com::ClientConnection>());
        connect(*clients.back(), int(n));
        // Each module's connection to the file is open before the file is held.
        ASSERT_EQ(
            clients.back()->call("GetLargeData", {db("Shop"), "select 1 as one", -1}).result.metaType().id(),
            QMetaType::QByteArray);
    }
    {
        QSqlDatabase hold = QSqlDatabase::addDatabase("QSQLITE", "turn.hold");
        hold.setDatabaseName(dir.file("Data/Shop.db"));
        ASSERT_TRUE(hold.open());
        ASSERT_TRUE(QSqlQuery(hold).exec("begin immediate"));
        std::vector<std::thread> threads;
        for (size_t n = 0; n < calls.size(); ++n) {
            // In this order: the first insert takes the turn, the slow one queues first and leads the
            // others' group.
            threads.emplace_back([&, n] {
                calls[n].sentMs = clock.elapsed();
                calls[n].answer = clients[n]->call("ExecSql", {db("Shop"), calls[n].sql}).result;
                calls[n].answeredMs = clock.elapsed();
            });
            QThread::msleep(n < 2 ? 400 : 50);
        }
        QThread::msleep(400);
        QSqlQuery(hold).exec("rollback");
        for (auto& t : threads)
            t.join();
    }
    QSqlDatabase::removeDatabase("turn.hold");
    EXPECT_EQ(calls[0].answer, QVariant(true));
    EXPECT_EQ(calls[1].answer, QVariant(true));
    for (size_t n = 2; n < calls.size(); ++n) {
        SCOPED_TRACE(calls[n].sql.toStdString());
        EXPECT_EQ(calls[n].answer, QVariant(false));
        EXPECT_GE(calls[n].answeredMs - calls[n].sentMs, 2900);
        EXPECT_LT(calls[n].answeredMs - calls[n].sentMs, 4000) << "answered after its time-out";
    }
    EXPECT_LT(calls[2].answeredMs, calls[1].answeredMs) << "the slow insert ended before the time-outs";
    EXPECT_EQ(rows("Shop", "select id from sales order by id"), (QList<QVariantList>{{1}, {2}}));
}

// Foreign keys on (each module's connection keeps the pragma) and a reference checked at commit: one
// client's rows point at no parent, twelve others' rows are valid. Only the bad rows fail. Then an
// upload batch holding such a row among six good statements: answered True, the six stored.
TEST_F(WriteTurn, ADeferredReferenceFailsOnlyItsOwnStatement)
{
    start(10, {"create table parents(id integer primary key)", "insert into parents values(1), (2), (3)",
               "create table children(id integer primary key, parent int references parents(id) deferrable "
               "initially deferred)"});
    const int clientCount = 13, callsEach = 30;
    std::vector<std::vector<Call>> calls(clientCount);
    std::vector<QStringList> before(clientCount, QStringList{"pragma foreign_keys = on"});
    for (int n = 0; n < clientCount; ++n)
        for (int c = 0; c < callsEach; ++c)
            calls[size_t(n)].push_back({QStringLiteral("insert into children(id, parent) values(%1, %2)")
                                            .arg(n * 1000 + c + 1)
                                            .arg(n == 0 ? 999 : 1 + c % 3)});
    const auto answered = runClients(db("Shop"), calls, false, before);
    int good = 0;
    for (int n = 0; n < clientCount; ++n)
        for (const Call& call : answered[size_t(n)]) {
            SCOPED_TRACE(call.sql.toStdString());
            EXPECT_EQ(call.answer, QVariant(n != 0));
            good += call.answer.toBool() ? 1 : 0;
        }
    EXPECT_EQ(rows("Shop", "select count(*), count(case when parent = 999 then 1 end) from children"),
              (QList<QVariantList>{{good, 0}}));

    com::ClientConnection till;
    connect(till, 1);
    ASSERT_EQ(till.invoke("ExecSql", {db("Shop"), "pragma foreign_keys = on"}), QVariant(true));
    QStringList batch;
    for (int i = 0; i < 7; ++i)
        batch << QStringLiteral("insert into children(id, parent) values(%1, %2)")
                     .arg(90001 + i)
                     .arg(i == 3 ? 999 : 2);
    for (int send = 0; send < 2; ++send)
        EXPECT_EQ(till.invoke("UpPosXsData_List", {db("Shop"), test::Zlib(test::MemDataStream(batch))}),
                  QVariant(true));
    EXPECT_EQ(rows("Shop", "select id from children where id > 90000 order by id"),
              (QList<QVariantList>{{90001}, {90002}, {90003}, {90005}, {90006}, {90007}}));
}

// The same calls of fifteen clients run one client at a time (on Alone) and all at once (on Shop)
// answer and store the same: with one client's connection limited to the file's present size by
// `pragma max_page_count` (its own inserts fail alone, the others' never), and with INSERT OR FAIL
// calls of three rows whose second collides (alone, the first row stays).
TEST_F(WriteTurn, GroupedWritesStoreWhatOneClientAtATimeStores)
{
    const QStringList schema = {"create table sales(id integer primary key, qty int, note text)",
                                "create table tags(id integer primary key, what text)"};
    start(10, schema);
    const int clientCount = 15, callsEach = 24;
    std::vector<std::vector<Call>> calls(clientCount);
    const QString note(400, QLatin1Char('n'));
    std::vector<QStringList> before(clientCount);
    QStringList collisions;
    for (int n = 0; n < clientCount; ++n)
        for (int c = 0; c < callsEach; ++c) {
            const int id = n * 1000 + c * 10;
            collisions << QStringLiteral("insert into tags(id, what) values(%1, 'there')").arg(id + 2);
            if (c % 3 == 1)
                calls[size_t(n)].push_back(
                    {QStringLiteral(
                         "insert or fail into tags(id, what) values(%1, 'a'), (%2, 'b'), (%3, 'c')")
                         .arg(id + 1)
                         .arg(id + 2)
                         .arg(id + 3)});
            else
                calls[size_t(n)].push_back(
                    {QStringLiteral("insert into sales(id, qty, note) values(%1, %2, '%3')")
                         .arg(id)
                         .arg(n)
                         .arg(note)});
        }
    for (const char* database : {"Alone", "Shop"})
        test::CreateSqliteDatabase(dir.file(QStringLiteral("Data/%1.db").arg(database)), collisions);
    // Client 0's connection may not grow the file; it still writes, and so may lead a group.
    const int pages = rows("Shop", "pragma page_count").value(0).value(0).toInt();
    before[0] << QStringLiteral("pragma max_page_count = %1").arg(pages);

    const auto alone = runClients(db("Alone"), calls, true, before);
    const auto together = runClients(db("Shop"), calls, false, before);
    for (int n = 1; n < clientCount; ++n)
        for (size_t c = 0; c < calls[size_t(n)].size(); ++c) {
            SCOPED_TRACE(calls[size_t(n)][c].sql.left(80).toStdString());
            EXPECT_EQ(alone[size_t(n)][c].answer, QVariant(c % 3 != 1));
            EXPECT_EQ(together[size_t(n)][c].answer, alone[size_t(n)][c].answer);
        }
    const QString others = QStringLiteral("select id from %1 where id >= 1000 order by id");
    EXPECT_EQ(rows("Shop", others.arg("sales")), rows("Alone", others.arg("sales")));
    EXPECT_EQ(rows("Shop", others.arg("tags")), rows("Alone", others.arg("tags")));
    EXPECT_EQ(rows("Alone", "select count(*) from tags where what = 'a'"),
              (QList<QVariantList>{{clientCount * (callsEach / 3)}}))
        << "alone, INSERT OR FAIL keeps the row before the collision";
}
