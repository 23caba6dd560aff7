// The three server programs as real processes, reached by a client through NvSocket on the embedded
// engine: all eight operations, a wrong password, the start switch, and the single-instance guard.
// Then the road on SQL Server: the eight operations against the server of NVSOFT_TEST_MSSQL_* (the
// TDS test peer under scripts/test), read back through a connection of the test's own; and a data
// server whose SQL Server (a TDS test peer of the test's own) restarts under it. 32 clients mixing
// every kind of write run on each engine.
#include "DataServerProcess.h"
#include "UploadStream.h"
#include "comserver/ClientConnection.h"
#include "comserver/IniRegistryStore.h"
#include "dataserver/ServerBuild.h"
#include "foundation/core/AnsiText.h"
#include "foundation/core/PassScramble.h"
#include "foundation/core/StartSwitch.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataPacket.h"
#include "foundation/data/DbConnections.h"
#include "tests/comserver/RawClient.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/RelayProcess.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TdsPeer.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

using namespace nv;
using namespace nv::dataserver;

namespace {

// Callers name a database as "name/password"; Sys.ini holds this password only in its encoded
// form, and "Shop/wrong" below gets False.
const char* const kPassword = "demo/pw";

// Each test gets a fresh folder holding copies of the three server programs and NvSocket, a
// Sys.ini for the embedded engine, an empty Master database, a Shop database with goods (one tea
// row), orders and lines, and the start switch that switchArg passes on.
class ServerProcesses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const ServerBuild* b : builds())
            dir.copyProgram(b->executable);
        dir.copyProgram("NvSocket");
        dir.writeFile("Sys.ini", QStringLiteral("[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\n")
                                     .arg(EncodePass(QString::fromLatin1(kPassword)))
                                     .toUtf8());
        createDatabase("Master", {});
        createDatabase("Shop", {"create table goods(id int primary key, name varchar(20), price float)",
                                "insert into goods values(1, 'tea', 2.5)",
                                "create table orders(no varchar(10) primary key, total float)",
                                "create table lines(line int primary key, no varchar(10), qty int)"});
        BuildStartSwitch();
    }

    static QList<const ServerBuild*> builds()
    {
        return {&dataServerBuild(), &posServerBuild(), &misServerBuild()};
    }

    void createDatabase(const QString& name, const QStringList& statements)
    {
        test::CreateSqliteDatabase(dir.file("Data/" + name + ".db"), statements);
    }

    // Starts a program copied into the folder; it is stopped when the test ends.
    QProcess* start(const QString& program, const QStringList& args)
    {
        // The vector holds unique_ptr, so each process keeps a fixed address and the returned
        // QProcess pointer stays valid as more programs start.
        processes.push_back(std::make_unique<test::ProgramProcess>());
        processes.back()->start(dir.file(program), args, dir.path());
        return &processes.back()->process();
    }

    // Starts NvSocket on a port the system picks; returns the port.
    quint16 startRelay() { return relay.start(dir.file("NvSocket"), {}, dir.path()); }

    QString switchArg() const { return QStringLiteral("/") + StartSwitch(); }

    // Joins the client threads while reading what the server writes to stderr (refused statements are
    // logged there), so a full pipe never stalls the server; gives what it wrote.
    static QByteArray joinReading(std::vector<std::thread>& clients, QProcess* server, std::atomic<int>& done)
    {
        QByteArray written;
        // Each client thread increments done when it leaves, so the loop ends once all have
        // finished; reading in 50 ms steps keeps the server's stderr pipe drained meanwhile.
        while (done.load() < int(clients.size())) {
            server->waitForReadyRead(50);
            written += server->readAllStandardError();
        }
        // Every thread has already left its work, so these joins do not wait on the server.
        for (auto& t : clients)
            t.join();
        // A last read picks up what arrived after the final wait.
        return written + server->readAllStandardError();
    }

    // Starts a server with the start switch and waits until its pooler is served.
    QProcess* startServer(const ServerBuild& b, QStringList extra = {})
    {
        QProcess* p = start(b.executable, QStringList{switchArg()} + extra);
        // An EXPECT, not an ASSERT: the process is still returned when the pooler is not served,
        // and later calls then fail with their own messages.
        EXPECT_TRUE(test::WaitUntil([&] { return test::PoolerServed(dir, b); }))
            << b.executable.toStdString() << " is not serving";
        return p;
    }

    // NvSocket and the build's server, with `c` connected to its pooler through NvSocket (at
    // relay.port()); null, with a test failure, when any of them is not there.
    QProcess* startRoad(const ServerBuild& b, com::ClientConnection& c)
    {
        // A port of 0 means NvSocket did not start.
        if (startRelay() == 0)
            return nullptr;
        QProcess* p = startServer(b);
        try {
            // The connection goes through NvSocket's port, not straight to the server; a throw
            // becomes a test failure and a null result.
            c.connect("127.0.0.1", relay.port(), b.poolerClsid, b.poolerProgId);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "cannot reach " << b.poolerProgId.toStdString() << ": " << e.what();
            return nullptr;
        }
        return p;
    }

    test::TempAppDir dir;
    test::RelayProcess relay;
    std::vector<std::unique_ptr<test::ProgramProcess>> processes;
};

// Only the name and type are set; the two other members stay 0.
PacketField field(const char* name, FieldType type)
{
    return PacketField{QString::fromLatin1(name), type, 0, 0};
}

// One row in the given state, turned into the bytes the delta operations take.
QByteArray delta(const QList<PacketField>& fields, RowState state, const QVariantList& cells)
{
    DataPacket p(fields, true);
    p.addRow(state, cells);
    return p.toBytes();
}

// A server answers calls as soon as its classes are served, which may be a moment before its
// database connection is made: wait (bounded) until a query on `db` gives a packet.
bool waitForDatabase(com::ClientConnection& c, const QString& db)
{
    // At most 100 tries 100 ms apart, about 10 s; only a call with hresult 0 whose result is a
    // byte array counts as a packet.
    for (int i = 0; i < 100; ++i) {
        const com::CallResult r = c.call("GetLargeData", {db, "select 1 as one", -1});
        if (r.hresult == 0 && r.result.metaType().id() == QMetaType::QByteArray)
            return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace

TEST_F(ServerProcesses, EveryBuildAnswersItsEightOperationsThroughTheRelay)
{
    // GetLoginUserInfo gives this file's lines back, each ended with CRLF, as the check below
    // expects.
    dir.writeFile("LoginUserList.Bin", "alice\r\nbob");
    const quint16 port = startRelay();
    ASSERT_NE(port, 0);
    // All three servers run at once behind the one relay, each reached through its own pooler
    // class.
    for (const ServerBuild* b : builds())
        startServer(*b);
    const QString db = QStringLiteral("Shop/") + kPassword;
    // Each build takes five ids in turn (ExecSql, ExecCn, delta, master-detail line, upload): 11
    // to 15 for the data server, 16 to 20 for the store build, 21 to 25 for the back-office build,
    // which is where the expected rows below come from.
    int id = 10;
    for (const ServerBuild* b : builds()) {
        SCOPED_TRACE(b->executable.toStdString());
        com::ClientConnection c;
        ASSERT_NO_THROW(c.connect("127.0.0.1", port, b->poolerClsid, b->poolerProgId));

        // value(0, 0) is the first column of the first row, the fixture's tea.
        const QVariant packet = c.invoke("GetLargeData", {db, "select name from goods where id = 1", -1});
        EXPECT_EQ(DataPacket::fromBytes(packet.toByteArray()).value(0, 0).toString(), "tea");
        EXPECT_EQ(c.invoke("ExecSql", {db, QStringLiteral("insert into goods values(%1, 'x', 1)").arg(++id)}),
                  QVariant(true));
        const QDateTime serverTime =
            QDateTime::fromString(c.invoke("GetServerTime").toString(), "yyyy-MM-dd HH:mm:ss");
        ASSERT_TRUE(serverTime.isValid());
        EXPECT_LT(qAbs(serverTime.secsTo(QDateTime::currentDateTime())), 5);
        EXPECT_EQ(c.invoke("ExecCn", {db, QStringLiteral("insert into goods values(%1, 'y', 1)").arg(++id)}),
                  QVariant(true));
        const QList<PacketField> goods = {field("id", FieldType::Integer), field("name", FieldType::String),
                                          field("price", FieldType::Float)};
        EXPECT_EQ(c.invoke("ApplyUpdateDelta", {db, delta(goods, RowState::Inserted, {++id, "z", 1.5}),
                                                "goods", "id", "u", "pc"}),
                  QVariant(true));
        // The first eight letters of the executable, e.g. "NvsoftDa" for NvsoftDataServer, differ
        // between builds and fit the orders key of varchar(10).
        const QString no = b->executable.left(8);
        EXPECT_EQ(c.invoke("ApplyupdateMD",
                           {db,
                            delta({field("no", FieldType::String), field("total", FieldType::Float)},
                                  RowState::Inserted, {no, 3.0}),
                            "orders", "no",
                            delta({field("line", FieldType::Integer), field("no", FieldType::String),
                                   field("qty", FieldType::Integer)},
                                  RowState::Inserted, {++id, no, 3}),
                            "lines", "line", "u", "pc"}),
                  QVariant(true));
        EXPECT_EQ(c.invoke("GetLoginUserInfo").toString(), "alice\r\nbob\r\n");
        EXPECT_EQ(c.invoke("UpPosXsData_List",
                           {db, test::UploadBatchBytes(
                                    {QStringLiteral("insert into goods values(%1, 'u', 1)").arg(++id)})}),
                  QVariant(true));

        // a wrong password runs nothing
        EXPECT_EQ(c.invoke("ExecSql", {"Shop/wrong", "delete from goods"}), QVariant(false));
        // A provider call for a name no build exports fails with E_UNEXPECTED, and the error names
        // the pooler as its source.
        const com::CallResult r = c.call("AS_GetRecords", {"dsp", -1, 0, 0, "", QVariant(), QVariant()});
        EXPECT_EQ(r.hresult, com::E_UNEXPECTED);
        EXPECT_EQ(r.error.description, "Provider not exported: dsp");
        EXPECT_EQ(r.error.source, b->poolerProgId);
    }
    // Read back row by row: each build's ExecSql, ExecCn, delta and upload rows, its master-detail
    // pair, and the tea the wrong password did not delete.
    const auto rows = [&](const QString& query) {
        QStringList texts;
        for (const QVariantList& row : test::SqliteRows(dir.file("Data/Shop.db"), query)) {
            QStringList cells;
            for (const QVariant& cell : row)
                cells << cell.toString();
            texts << cells.join('|');
        }
        return texts;
    };
    // Ids 14, 19 and 24 went to lines, not goods, and id 1 is the tea the wrong password did not
    // delete.
    EXPECT_EQ(rows("select id, name, price from goods order by id"),
              (QStringList{"1|tea|2.5", "11|x|1", "12|y|1", "13|z|1.5", "15|u|1", "16|x|1", "17|y|1",
                           "18|z|1.5", "20|u|1", "21|x|1", "22|y|1", "23|z|1.5", "25|u|1"}));
    // Sorted by key, the back-office build's "NvsoftMi" comes before the store build's "NvsoftPo".
    EXPECT_EQ(rows("select no, total from orders order by no"),
              (QStringList{"NvsoftDa|3", "NvsoftMi|3", "NvsoftPo|3"}));
    EXPECT_EQ(rows("select line, no, qty from lines order by line"),
              (QStringList{"14|NvsoftDa|3", "19|NvsoftPo|3", "24|NvsoftMi|3"}));
}

// A client that sends 2,000 calls behind a slow one, all in one write, gets every answer, in the order
// it sent the calls: the calls queued while the slow one runs are held to a bounded queue by reading
// no further meanwhile, not by dropping the client.
TEST_F(ServerProcesses, PipelinedCallsAreAnsweredInTheOrderTheyWereSent)
{
    const quint16 port = startRelay();
    ASSERT_NE(port, 0);
    const ServerBuild& b = dataServerBuild();
    startServer(b);
    const QString db = QStringLiteral("Shop/") + kPassword;
    test::RawClient client(port, b.poolerClsid, b.poolerProgId);
    // Call 2 is a recursive count to 3,000,000 that keeps the server busy while the 2,000 quick
    // calls wait behind it.
    std::vector<com::Message> burst{
        client.call(2, "GetLargeData",
                    {db,
                     "with recursive c(x) as (select 1 union all select x + 1 from c where x < 3000000) "
                     "select count(*) as n from c",
                     -1})};
    // Call i has id 10 + i and selects i, so each answer can be matched to its call: the answer
    // with id 510 must hold 500.
    constexpr std::uint32_t kCalls = 2000;
    for (std::uint32_t i = 0; i < kCalls; ++i)
        burst.push_back(
            client.call(10 + i, "GetLargeData", {db, QStringLiteral("select %1 as n").arg(i), -1}));
    bool sent = false;
    // Sending runs on its own thread, since the server stops reading while the slow call runs and
    // one write of 2,001 calls can then block until answers are read here.
    std::thread sending([&] { sent = client.send(burst); });
    std::vector<std::uint32_t> order;
    bool right = true;
    // A reply with id 0 ends the loop; the failure message below reads that as a closed connection
    // or 10 s without an answer.
    for (com::Message m = client.nextReply(); m.id != 0; m = client.nextReply()) {
        order.push_back(m.id);
        if (m.id >= 10)
            right = right &&
                    DataPacket::fromBytes(m.reply.result.toByteArray()).value(0, 0).toInt() == int(m.id - 10);
        // Stops as soon as every call has its answer, without waiting for a further reply.
        if (order.size() == burst.size())
            break;
    }
    sending.join();
    EXPECT_EQ(order.size(), burst.size())
        << (client.closed() ? "the connection was closed" : "no answer came for 10 s") << " after "
        << order.size() << " answers, the last " << (order.empty() ? 0 : order.back())
        << (sent ? "" : "; the calls were not all taken within 10 s");
    // Calls were sent with rising ids (2, then 10 to 2009), so sorted answers are answers in
    // sending order.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(right) << "an answer is not its call's";
}

// A database switch belongs to the connection it runs on: two clients working at the same time on two
// databases through one build each see only their own tables.
TEST_F(ServerProcesses, TwoClientsOnTwoDatabasesSeeOnlyTheirOwnTables)
{
    // Branch has only branch_only and Shop only goods, so each client's other query must find no
    // table.
    createDatabase("Branch",
                   {"create table branch_only(id int primary key)", "insert into branch_only values(7)"});
    const quint16 port = startRelay();
    ASSERT_NE(port, 0);
    const ServerBuild& b = dataServerBuild();
    QProcess* server = startServer(b);
    struct Case
    {
        QString database;
        QString own;
        QString other;
    };
    const Case cases[] = {{"Shop", "select id from goods", "select id from branch_only"},
                          {"Branch", "select id from branch_only", "select id from goods"}};
    // Each thread writes only to its own index, so the lists need no lock.
    QStringList failures[2];
    {
        // The server serves before its database connection is open: the clients start once it is.
        com::ClientConnection first;
        // The scope closes this first connection before the two clients start.
        ASSERT_NO_THROW(first.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId));
        ASSERT_TRUE(waitForDatabase(first, QStringLiteral("Shop/") + kPassword));
    }
    std::vector<std::thread> clients;
    std::atomic<int> done{0};
    for (int n = 0; n < 2; ++n)
        clients.emplace_back([&, n] {
            // done is counted on every way out, the early return after a failed connect included,
            // so joinReading always ends.
            const auto finished = qScopeGuard([&] { ++done; });
            com::ClientConnection c;
            try {
                c.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId);
            } catch (const std::exception& e) {
                failures[n] << e.what();
                return;
            }
            const QString db = cases[n].database + "/" + kPassword;
            QElapsedTimer time;
            time.start();
            // Each client alternates both queries for 1.5 s, so the two connections' database
            // switches overlap many times.
            while (time.elapsed() < 1500) {
                const com::CallResult own = c.call("GetLargeData", {db, cases[n].own, -1});
                if (own.result.metaType().id() != QMetaType::QByteArray ||
                    DataPacket::fromBytes(own.result.toByteArray()).rowCount() != 1)
                    failures[n] << cases[n].own + " found nothing";
                const com::CallResult other = c.call("GetLargeData", {db, cases[n].other, -1});
                // The other table exists only in the other database; any packet means this call
                // ran on that database.
                if (other.result.metaType().id() == QMetaType::QByteArray)
                    failures[n] << cases[n].other + " found the other database's table";
            }
        });
    const QByteArray written = joinReading(clients, server, done);
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(cases[n].database.toStdString());
        // At most five failures are shown, with the first 2,000 bytes the server wrote.
        EXPECT_TRUE(failures[n].isEmpty()) << failures[n].mid(0, 5).join("\n").toStdString() << "\n"
                                           << written.left(2000).toStdString();
    }
}

// [DataBase] TimeOut bounds how long a statement waits for another connection's write on the embedded
// engine: at a configured 3 s, a write held 1 s still arrives; one held past 3 s is answered False
// after about 3 s, well before the 10 s default would end it.
TEST_F(ServerProcesses, ConfiguredTimeOutBoundsTheWaitForABusyDatabase)
{
    // The fixture's Sys.ini again, with TimeOut=3 added.
    dir.writeFile("Sys.ini", QStringLiteral("[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\nTimeOut=3\r\n")
                                 .arg(EncodePass(QString::fromLatin1(kPassword)))
                                 .toUtf8());
    const ServerBuild& b = dataServerBuild();
    com::ClientConnection c;
    QProcess* server = startRoad(b, c);
    ASSERT_TRUE(server);
    const QString db = QStringLiteral("Shop/") + kPassword;
    // The server's connection to the file is open (and has switched it to write-ahead logging)
    // before the test takes its write lock.
    ASSERT_TRUE(waitForDatabase(c, db));
    // Id 2 is stored before any hold and is the first row the final check expects.
    ASSERT_EQ(c.invoke("ExecSql", {db, "insert into goods values(2, 'opened', 1)"}), QVariant(true));

    // The test's own Qt connection is made and removed under this name for each hold, so the
    // second hold never meets an open connection of the same name.
    const QString holdName = QStringLiteral("timeout.hold");
    const auto holdFor = [&](std::chrono::milliseconds held, int id) {
        com::CallResult r;
        std::atomic<qint64> tookMs{-1};
        {
            QSqlDatabase hold = QSqlDatabase::addDatabase("QSQLITE", holdName);
            hold.setDatabaseName(dir.file("Data/Shop.db"));
            EXPECT_TRUE(hold.open());
            // "begin immediate" takes the file's write lock at once, so the server's insert has to
            // wait for it.
            EXPECT_TRUE(QSqlQuery(hold).exec("begin immediate"));
            // The call runs on a thread because it blocks while the lock is held; tookMs stays -1
            // until it returns.
            std::thread call([&] {
                QElapsedTimer took;
                took.start();
                r = c.call("ExecSql",
                           {db, QStringLiteral("insert into goods values(%1, 'held', 1)").arg(id)});
                tookMs = took.elapsed();
            });
            // The hold ends after `held`, or once the call came back.
            QElapsedTimer holding;
            holding.start();
            while (tookMs < 0 && holding.elapsed() < held.count())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Rolling back frees the lock: a call still waiting then goes ahead, one already
            // answered False stays refused.
            QSqlQuery(hold).exec("rollback");
            call.join();
        }
        // Removed only after the block, once the QSqlDatabase handle made inside it is gone.
        QSqlDatabase::removeDatabase(holdName);
        return std::make_pair(r, tookMs.load());
    };
    // Held 1 s, the insert of id 3 waits at least that long and is then stored.
    const auto [waited, waitedMs] = holdFor(std::chrono::milliseconds(1000), 3);
    EXPECT_EQ(waited.result, QVariant(true)) << "a write held 1 s is inside the 3 s time-out";
    EXPECT_GE(waitedMs, 1000);
    // Held up to 20 s, the hold for id 4 ends as soon as the call comes back, which must be False
    // after 2.9 to 9 s: the configured 3 s and not the 10 s default.
    const auto [refused, refusedMs] = holdFor(std::chrono::milliseconds(20000), 4);
    EXPECT_EQ(refused.result, QVariant(false)) << refused.error.description.toStdString();
    EXPECT_GE(refusedMs, 2900) << "answered before the configured time-out";
    EXPECT_LT(refusedMs, 9000) << "not ended by the configured 3 s";
    // Id 4 is absent: the refused insert left nothing.
    EXPECT_EQ(
        test::SqliteRows(dir.file("Data/Shop.db"), "select id, name from goods where id > 1 order by id"),
        (QList<QVariantList>{{2, "opened"}, {3, "held"}}));
    // Drains what the server wrote to stderr about the refused statement.
    server->readAllStandardError();
}

TEST_F(ServerProcesses, SecondCopyIsRefusedAndTheFirstKeepsServing)
{
    const quint16 port = startRelay();
    const ServerBuild& b = posServerBuild();
    startServer(b);
    // The second copy, given the same switch, must end by itself with a nonzero code and the
    // build's second-instance text on stderr.
    QProcess* second = start(b.executable, {switchArg()});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_NE(second->exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(second->readAllStandardError()).contains(b.secondInstanceText));
    com::ClientConnection c;
    // The first copy's pooler still answers through the relay after the second copy ended.
    c.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId);
    const QDateTime serverTime =
        QDateTime::fromString(c.invoke("GetServerTime").toString(), "yyyy-MM-dd HH:mm:ss");
    ASSERT_TRUE(serverTime.isValid());
    EXPECT_LT(qAbs(serverTime.secsTo(QDateTime::currentDateTime())), 5) << "the first copy answers";
}

TEST_F(ServerProcesses, WithoutTheStartSwitchNothingStarts)
{
    // No arguments, only "/REGSERVER", or the store and query switches without the start switch:
    // each run must end with a nonzero code.
    for (const QStringList& args : {QStringList{}, QStringList{"/REGSERVER"}, QStringList{"/POS", "-Q"}}) {
        QProcess* p = start(dataServerBuild().executable, args);
        ASSERT_TRUE(p->waitForFinished(10000));
        EXPECT_NE(p->exitCode(), 0);
    }
    com::IniRegistryStore registry(dir.file("Registry.ini"));
    // None of these runs wrote the pooler's key to the registry file.
    EXPECT_FALSE(registry.keyExists("CLSID\\" + dataServerBuild().poolerClsid));
}

// The console sends the output of all its programs to one log: each line there names the program
// that wrote it and its pid.
TEST_F(ServerProcesses, EveryLineNamesItsProgramAndPid)
{
    for (const ServerBuild* b : builds()) {
        SCOPED_TRACE(b->executable.toStdString());
        // Started without the switch, each build ends at once and says why on stderr; that output
        // is what is checked here.
        QProcess* p = start(b->executable, {});
        const qint64 pid = p->processId(); // 0 once it has ended
        ASSERT_TRUE(p->waitForFinished(10000));
        // e.g. "NvsoftDataServer[4321]", the tag every line must carry.
        const QString tag = QStringLiteral("%1[%2]").arg(b->executable).arg(pid);
        const QStringList lines =
            QString::fromLocal8Bit(p->readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty()) << "it says why it ends";
        // Two leading fields without spaces, one level letter of D, I, W, C or F, the tag, a field
        // ending in a colon, then the text.
        const QRegularExpression form(
            QStringLiteral("^\\S+ \\S+ [DIWCF] %1 \\S+: \\S").arg(QRegularExpression::escape(tag)));
        for (const QString& line : lines)
            EXPECT_TRUE(form.match(line).hasMatch()) << line.toStdString();
    }
}

TEST_F(ServerProcesses, LeavingWithoutTheStartSwitchRemovesTheTransportValues)
{
    const QString key = "CLSID\\" + dataServerBuild().poolerClsid;
    {
        com::IniRegistryStore registry(dir.file("Registry.ini"));
        registry.setValue(key, "Sockets", "1");
        registry.setValue(key, "Web", "1");
        registry.setValue(key, "Pooled", "1"); // a value of another kind stays
    }
    // Started without the switch, the program ends at once and on its way out clears Sockets and
    // Web.
    QProcess* p = start(dataServerBuild().executable, {});
    ASSERT_TRUE(p->waitForFinished(10000));
    com::IniRegistryStore registry(dir.file("Registry.ini"));
    EXPECT_TRUE(registry.value(key, "Sockets").isEmpty());
    EXPECT_TRUE(registry.value(key, "Web").isEmpty());
    EXPECT_EQ(registry.value(key, "Pooled"), "1");
}

TEST_F(ServerProcesses, TermAndIntEndTheServerCleanly)
{
    // Each signal gets a fresh back-office server; the same registry file carries over between the
    // two rounds.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const ServerBuild& b = misServerBuild();
        QProcess* p = startServer(b);
        com::IniRegistryStore registry(dir.file("Registry.ini"));
        const QString key = "CLSID\\" + b.poolerClsid;
        // While the server runs, Sockets is 1 under the pooler's key.
        ASSERT_EQ(registry.value(key, "Sockets"), "1");
        ::kill(pid_t(p->processId()), signal);
        ASSERT_TRUE(p->waitForFinished(10000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << "the loop ended, not the default action";
        // On its way out the server clears Endpoint for both classes and Sockets for the pooler.
        EXPECT_TRUE(registry.value(key, "Endpoint").isEmpty());
        EXPECT_TRUE(registry.value("CLSID\\" + b.moduleClsid, "Endpoint").isEmpty());
        EXPECT_TRUE(registry.value(key, "Sockets").isEmpty());
    }
}

TEST_F(ServerProcesses, AFailedDatabaseConnectionIsReportedWithoutADisplay)
{
    // A SQL Server nobody listens for: the layer's box is logged on the offscreen platform.
    dir.writeFile("Sys.ini", QStringLiteral("[DataBase]\r\nUserSqlType=mssql\r\nServer=127.0.0.1,1\r\n"
                                            "TimeOut=2\r\nPass=%1\r\n")
                                 .arg(EncodePass(QString::fromLatin1(kPassword)))
                                 .toUtf8());
    // The pooler must still be served while the connection to port 1, where nobody listens, fails.
    QProcess* p = startServer(dataServerBuild());
    QString errors;
    // Up to 100 reads 100 ms apart, stopping as soon as the failure text has come.
    for (int i = 0; i < 100 && !errors.contains(QString::fromUtf8("数据库连接失败")); ++i) {
        p->waitForReadyRead(100);
        errors += QString::fromLocal8Bit(p->readAllStandardError());
    }
    EXPECT_TRUE(errors.contains(QString::fromUtf8("数据库连接失败"))) << errors.toStdString();
}

TEST_F(ServerProcesses, UnusableLockFolderEndsTheServerWithAMessageNotACrash)
{
    // A file named "run" takes the place the lock folder needs, so no lock file can be made in it.
    dir.writeFile("run", "a file where the lock folder belongs");
    QProcess* p = start(posServerBuild().executable, {switchArg()});
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    // Exit code 1 with a normal exit: the program ended itself, naming the lock file it could not
    // take.
    EXPECT_EQ(p->exitCode(), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(p->readAllStandardError()).contains("NvsoftPosServer.lock"));
}

// ---- The road on SQL Server: a data server whose Sys.ini says "mssql", reached through NvSocket.

namespace {

// The server's Sys.ini for SQL Server at `server`, with the user and the password encoded as in
// the fixture's, used in place of the fixture's file.
QByteArray mssqlSysIni(const QString& server, const QString& user, const QString& pass)
{
    return QStringLiteral(
               "[DataBase]\r\nUserSqlType=mssql\r\nServer=%1\r\nUser=%2\r\nPass=%3\r\nSqlConWay=0\r\n"
               "TimeOut=10\r\n")
        .arg(server, user, EncodePass(pass))
        .toUtf8();
}

// A connection of the test's own to the server, beside the data server's: tables made for a test
// and what the road stored, read back.
class DirectSqlServer
{
public:
    // The Qt connection name gets a fresh UUID, so several of these can be open at once.
    DirectSqlServer(const QString& server, const QString& user, const QString& pass, const QString& database)
        : m_name(QStringLiteral("direct-") + QUuid::createUuid().toString(QUuid::Id128))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QODBC", m_name);
        db.setDatabaseName(msConnectString("sql", server, database, user, pass, 10));
        m_open = db.open();
        m_error = db.lastError().text();
    }
    // Tables made by createTable are dropped first, so a run leaves nothing behind in master; then
    // the connection is closed before its name is removed.
    ~DirectSqlServer()
    {
        for (const QString& table : m_dropAtEnd)
            exec("drop table " + table);
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool isOpen() const { return m_open; }
    QString error() const { return m_error; }
    bool exec(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.setForwardOnly(true);
        // An empty error text marks success, so error() after exec() tells why a statement failed.
        m_error = q.exec(sql) ? QString() : q.lastError().text();
        return m_error.isEmpty();
    }
    bool createTable(const QString& table, const QString& columns)
    {
        // A table of this name left over from an earlier run is dropped first; a failing drop is
        // ignored.
        exec("drop table " + table);
        if (!exec("create table " + table + "(" + columns + ")"))
            return false;
        // Only a table this object created is dropped at its end.
        m_dropAtEnd << table;
        return true;
    }
    // Every row of a query, each as its values' texts joined with '|'.
    QStringList rows(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.setForwardOnly(true);
        QStringList result;
        if (!q.exec(sql)) {
            // A failed query gives one "error: ..." row, so a comparison of rows shows the error
            // text.
            result << "error: " + q.lastError().text();
            return result;
        }
        while (q.next()) {
            QStringList cells;
            // NULL is written out, so an unset column is told apart from an empty text.
            for (int c = 0; c < q.record().count(); ++c)
                cells << (q.value(c).isNull() ? QStringLiteral("NULL") : q.value(c).toString());
            result << cells.join('|');
        }
        return result;
    }

private:
    QString m_name;
    bool m_open = false;
    QString m_error;
    QStringList m_dropAtEnd;
};

// Chinese words whose GB18030 bytes are valid UTF-8 too, so text decoded by guessing shows.
const QString Food = QString::fromUtf8("食品");
const QString Leather = QString::fromUtf8("牛皮");

} // namespace

// ---- 32 clients mixing every kind of write, on each engine.

namespace {

enum class Engine
{
    Sqlite,
    SqlServer
};

struct EngineCase
{
    const char* name;
    Engine engine;
};

// The fixture's folder and processes, run once for each engine of the instantiation below.
class MixedClients : public ServerProcesses, public ::testing::WithParamInterface<EngineCase>
{
};

// Lets gtest print the parameter by its name.
void PrintTo(const EngineCase& c, std::ostream* os)
{
    *os << c.name;
}

// The instantiated tests' names end in "Sqlite" or "SqlServer".
std::string engineName(const ::testing::TestParamInfo<EngineCase>& info)
{
    return info.param.name;
}

} // namespace

// Every module of the pool has its own connection to the database (to the file, or to SQL Server), so
// 32 clients writing at once meet the database's own locking: each write must still arrive, none may
// fail on a busy database within the time-out, and a delta or a statement that fails halfway must
// leave nothing behind (nor take other clients' writes committed with it along). On SQL Server the
// tables are the run's own, in master of the server of NVSOFT_TEST_MSSQL_* (the TDS test peer under
// scripts/test).
TEST_P(MixedClients, ThirtyTwoClientsLoseNoWriteAndDeltasStayWhole)
{
    // The embedded engine uses the fixture's tables in Shop.db; on SQL Server, names of this run
    // replace them, e.g. "nv_mgoods_4321_77".
    QString goodsTable = QStringLiteral("goods"), ordersTable = QStringLiteral("orders"),
            linesTable = QStringLiteral("lines");
    QString db = QStringLiteral("Shop/") + kPassword;
    std::unique_ptr<DirectSqlServer> direct;
    if (GetParam().engine == Engine::SqlServer) {
        if (qEnvironmentVariableIsEmpty("NVSOFT_TEST_MSSQL_SERVER"))
            GTEST_SKIP() << "no SQL Server configured (NVSOFT_TEST_MSSQL_SERVER; scripts/test sets it when "
                            "it finds the TDS test peer at ../shared/tds-peer/tds_peer.py)";
        const QString server = qEnvironmentVariable("NVSOFT_TEST_MSSQL_SERVER");
        const QString user = qEnvironmentVariable("NVSOFT_TEST_MSSQL_USER");
        const QString pass = qEnvironmentVariable("NVSOFT_TEST_MSSQL_PASS");
        // The process id and a random number below 100000 keep several runs on one server apart.
        const QString run = QStringLiteral("%1_%2")
                                .arg(QCoreApplication::applicationPid())
                                .arg(QRandomGenerator::global()->bounded(100000));
        goodsTable = "nv_mgoods_" + run;
        ordersTable = "nv_morders_" + run;
        linesTable = "nv_mlines_" + run;
        direct = std::make_unique<DirectSqlServer>(server, user, pass, "master");
        ASSERT_TRUE(direct->isOpen()) << direct->error().toStdString();
        ASSERT_TRUE(direct->createTable(goodsTable, "id int primary key, name varchar(20), price float"))
            << direct->error().toStdString();
        ASSERT_TRUE(direct->exec(QStringLiteral("insert into %1 values(1, 'tea', 2.5)").arg(goodsTable)))
            << direct->error().toStdString();
        ASSERT_TRUE(direct->createTable(ordersTable, "no varchar(10) primary key, total float"));
        ASSERT_TRUE(direct->createTable(linesTable, "line int primary key, no varchar(10), qty int"));
        dir.writeFile("Sys.ini", mssqlSysIni(server, user, pass));
        // On SQL Server the clients work in master, named with the password as Shop is named on
        // the embedded engine.
        db = "master/" + pass;
    }
    // The first column of every row of a query, read outside the server.
    const auto column = [&](const QString& sql) {
        QStringList values;
        // direct is set only on SQL Server, whose rows come as '|'-joined texts, so the first
        // section is the first column.
        if (direct) {
            for (const QString& row : direct->rows(sql))
                values << row.section('|', 0, 0);
        } else {
            for (const QVariantList& row : test::SqliteRows(dir.file("Data/Shop.db"), sql))
                values << row.value(0).toString();
        }
        return values;
    };

    const quint16 port = startRelay();
    ASSERT_NE(port, 0);
    const ServerBuild& b = dataServerBuild();
    QProcess* server = startServer(b);
    const QList<PacketField> goods = {field("id", FieldType::Integer), field("name", FieldType::String),
                                      field("price", FieldType::Float)};
    constexpr int kClients = 32;
    struct Outcome
    {
        QList<int> goodsIds; // ids whose write reported success
        QStringList orders;
        QList<int> halfDeltaIds; // the first row of writes (deltas, statements) refused for their second row
        QStringList failures;
    };
    std::vector<Outcome> outcomes(kClients);
    {
        // The server serves before its database connection is open: the clients start once it is.
        com::ClientConnection first;
        ASSERT_NO_THROW(first.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId));
        ASSERT_TRUE(waitForDatabase(first, db)) << server->readAllStandardError().toStdString();
    }
    std::vector<std::thread> clients;
    std::atomic<int> done{0};
    for (int n = 0; n < kClients; ++n)
        clients.emplace_back([&, n] {
            Outcome& out = outcomes[size_t(n)];
            const auto finished = qScopeGuard([&] { ++done; });
            com::ClientConnection c;
            try {
                c.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId);
            } catch (const std::exception& e) {
                out.failures << QStringLiteral("connect: %1").arg(e.what());
                return;
            }
            // A call counts as written only when it succeeded and answered True; anything else is
            // kept as a failure with its result and error text.
            const auto expectTrue = [&](const char* what, const com::CallResult& r) {
                if (!r.succeeded() || r.result != QVariant(true))
                    out.failures
                        << QStringLiteral("%1: %2 %3").arg(what, r.result.toString(), r.error.description);
                return r.succeeded() && r.result == QVariant(true);
            };
            QElapsedTimer time;
            time.start();
            // Ids of client n: 1000 + n * 10000 onwards, so no two clients collide.
            int id = 1000 + n * 10000;
            // Clients write for 2 s; each round takes six ids, e.g. round 0 of client 0: 1001
            // ExecSql, 1002 refused insert, 1003 delta, 1004 the line, 1005 upload, 1006 refused
            // delta.
            for (int round = 0; time.elapsed() < 2000; ++round) {
                const int sqlId = ++id;
                if (expectTrue("ExecSql",
                               c.call("ExecSql", {db, QStringLiteral("insert into %1 values(%2, 's', 1)")
                                                          .arg(goodsTable)
                                                          .arg(sqlId)})))
                    out.goodsIds << sqlId;
                // A two-row insert whose second row collides: refused whole, while other clients'
                // statements may be committed together with it.
                const int halfSql = ++id;
                // The second row reuses sqlId, stored just above, so the statement must fail on
                // the key and halfSql must not remain.
                const com::CallResult refusedSql = c.call(
                    "ExecSql", {db, QStringLiteral("insert into %1 select %2, 's', 1 union all select %3, "
                                                   "'dup', 1")
                                        .arg(goodsTable)
                                        .arg(halfSql)
                                        .arg(sqlId)});
                if (refusedSql.result != QVariant(false))
                    out.failures << QStringLiteral("a colliding insert was not refused: %1 %2")
                                        .arg(refusedSql.result.toString(), refusedSql.error.description);
                // Recorded whatever the answer, since halfSql must never be stored.
                out.halfDeltaIds << halfSql;
                const int deltaId = ++id;
                if (expectTrue(
                        "ApplyUpdateDelta",
                        c.call("ApplyUpdateDelta", {db, delta(goods, RowState::Inserted, {deltaId, "d", 1.5}),
                                                    goodsTable, "id", "u", "pc"})))
                    out.goodsIds << deltaId;
                // "n-round", e.g. "3-17", is unique for each client and round and fits the
                // varchar(10) key.
                const QString no = QStringLiteral("%1-%2").arg(n).arg(round);
                // The line id goes to the lines table, so it is not among goodsIds.
                const int line = ++id;
                if (expectTrue(
                        "ApplyupdateMD",
                        c.call("ApplyupdateMD",
                               {db,
                                delta({field("no", FieldType::String), field("total", FieldType::Float)},
                                      RowState::Inserted, {no, 3.0}),
                                ordersTable, "no",
                                delta({field("line", FieldType::Integer), field("no", FieldType::String),
                                       field("qty", FieldType::Integer)},
                                      RowState::Inserted, {line, no, 3}),
                                linesTable, "line", "u", "pc"})))
                    out.orders << no;
                const int uploadId = ++id;
                if (expectTrue("UpPosXsData_List",
                               c.call("UpPosXsData_List",
                                      {db, test::UploadBatchBytes(
                                               {QStringLiteral("insert into %1 values(%2, 'u', 1)")
                                                    .arg(goodsTable)
                                                    .arg(uploadId)})})))
                    out.goodsIds << uploadId;
                // A delta whose second row collides with a stored key: refused whole.
                const int half = ++id;
                // Row one (half) is new and row two repeats sqlId, so after the refusal half must
                // be absent.
                DataPacket twoRows(goods, true);
                twoRows.addRow(RowState::Inserted, {half, "h", 1.0});
                twoRows.addRow(RowState::Inserted, {sqlId, "dup", 1.0});
                const com::CallResult refused =
                    c.call("ApplyUpdateDelta", {db, twoRows.toBytes(), goodsTable, "id", "u", "pc"});
                if (refused.result != QVariant(false))
                    out.failures << QStringLiteral("a colliding delta was not refused: %1 %2")
                                        .arg(refused.result.toString(), refused.error.description);
                out.halfDeltaIds << half;
                // sqlId is read back through the server itself while the other clients keep
                // writing.
                const com::CallResult read = c.call(
                    "GetLargeData",
                    {db, QStringLiteral("select id from %1 where id = %2").arg(goodsTable).arg(sqlId), -1});
                if (!read.succeeded() || read.result.metaType().id() != QMetaType::QByteArray ||
                    DataPacket::fromBytes(read.result.toByteArray()).rowCount() != 1)
                    out.failures << QStringLiteral("GetLargeData did not find %1").arg(sqlId);
            }
        });
    // Also drains the server's stderr, where refused statements are logged, while the clients run.
    const QByteArray serverWrote = joinReading(clients, server, done);

    QSet<int> stored;
    QSet<QString> storedOrders;
    for (const QString& value : column(QStringLiteral("select id from %1").arg(goodsTable)))
        stored.insert(value.toInt());
    // The join counts an order only with its line, so a master stored without its detail is
    // missing here.
    for (const QString& value : column(
             QStringLiteral("select o.no from %1 o join %2 l on l.no = o.no").arg(ordersTable, linesTable)))
        storedOrders.insert(value);
    int writes = 0;
    for (int n = 0; n < kClients; ++n) {
        SCOPED_TRACE("client " + std::to_string(n));
        const Outcome& out = outcomes[size_t(n)];
        EXPECT_TRUE(out.failures.isEmpty()) << out.failures.mid(0, 5).join("\n").toStdString();
        EXPECT_FALSE(out.goodsIds.isEmpty());
        for (int id : out.goodsIds)
            EXPECT_TRUE(stored.contains(id)) << "goods " << id << " is missing";
        for (const QString& no : out.orders)
            EXPECT_TRUE(storedOrders.contains(no))
                << "order " << no.toStdString() << " or its line is missing";
        // A refused write must have left neither of its rows; its first row's id is the one
        // checked here.
        for (int id : out.halfDeltaIds)
            EXPECT_FALSE(stored.contains(id)) << "half of refused write " << id << " was stored";
        writes += int(out.goodsIds.size() + out.orders.size());
    }
    // Ids stored are exactly those reported written, and the tea of the fixture.
    EXPECT_EQ(stored.size(), [&] {
        // Starts at 1 for the tea; ids of different writes never repeat, so equal counts together
        // with every reported id being stored mean nothing was stored that a client was told
        // failed.
        int n = 1;
        for (const Outcome& out : outcomes)
            n += int(out.goodsIds.size());
        return n;
    }());
    // More than four successful writes per client on average over the 2 s.
    EXPECT_GT(writes, kClients * 4);
    // The tail of the server's stderr is added only when something already failed.
    if (HasFailure())
        ADD_FAILURE() << "the server wrote:\n" << serverWrote.right(4000).toStdString();
}

// The SqlServer case skips itself when NVSOFT_TEST_MSSQL_SERVER is empty.
INSTANTIATE_TEST_SUITE_P(Engines, MixedClients,
                         ::testing::Values(EngineCase{"Sqlite", Engine::Sqlite},
                                           EngineCase{"SqlServer", Engine::SqlServer}),
                         engineName);

TEST_F(ServerProcesses, EightOperationsOnSqlServerThroughTheRelayAreStoredAsSent)
{
    if (qEnvironmentVariableIsEmpty("NVSOFT_TEST_MSSQL_SERVER"))
        GTEST_SKIP() << "no SQL Server configured (NVSOFT_TEST_MSSQL_SERVER; scripts/test sets it when it "
                        "finds the TDS test peer at ../shared/tds-peer/tds_peer.py)";
    for (const QString& word : {Food, Leather})
        ASSERT_TRUE(isValidUtf8(EncodeAnsi(word))) << word.toStdString();
    const QString server = qEnvironmentVariable("NVSOFT_TEST_MSSQL_SERVER");
    const QString user = qEnvironmentVariable("NVSOFT_TEST_MSSQL_USER");
    const QString pass = qEnvironmentVariable("NVSOFT_TEST_MSSQL_PASS");
    // The tables live in master, under names of this run only (other runs may share the server).
    const QString run = QStringLiteral("%1_%2")
                            .arg(QCoreApplication::applicationPid())
                            .arg(QRandomGenerator::global()->bounded(100000));
    const QString goods = "nv_goods_" + run, orders = "nv_orders_" + run, lines = "nv_lines_" + run;
    DirectSqlServer direct(server, user, pass, "master");
    ASSERT_TRUE(direct.isOpen()) << direct.error().toStdString();
    // Thirteen columns, one for each SQL Server type whose packet field type is checked below;
    // money and smallmoney both map to Currency.
    ASSERT_TRUE(direct.createTable(goods,
                                   "id int primary key, name nvarchar(20), spec varchar(20), price money, "
                                   "qty decimal(9,2), flag bit, kind tinyint, made datetime, small smallint, "
                                   "big bigint, ratio float, pic varbinary(4), cheap smallmoney"))
        << direct.error().toStdString();
    ASSERT_TRUE(direct.createTable(orders, "no varchar(10) primary key, total float"));
    ASSERT_TRUE(direct.createTable(lines, "line int primary key, no varchar(10), qty int"));

    dir.writeFile("Sys.ini", mssqlSysIni(server, user, pass));
    dir.writeFile("Log/Oper_Log.txt", {});
    dir.writeFile("LoginUserList.Bin", "alice\r\nbob");
    const ServerBuild& b = dataServerBuild();
    com::ClientConnection c;
    QProcess* serverProcess = startRoad(b, c);
    ASSERT_TRUE(serverProcess);
    const QString db = "master/" + pass;
    ASSERT_TRUE(waitForDatabase(c, db)) << serverProcess->readAllStandardError().toStdString();

    // ExecSql, then GetLargeData of every column type.
    EXPECT_EQ(
        c.invoke("ExecSql", {db, QStringLiteral("insert into %1 values(1, N'%2', '%3', 12.5, 1.25, 1, 255, "
                                                "'2005-01-01 13:05:09', 3, 9000000000, 0.5, 0x00ff, 2.25)")
                                     .arg(goods, Food, Leather)}),
        QVariant(true));
    // select * gives the columns in the order they were created, matching the types list below.
    const QVariant data = c.invoke("GetLargeData", {db, QStringLiteral("select * from %1").arg(goods), -1});
    ASSERT_EQ(data.metaType().id(), QMetaType::QByteArray)
        << serverProcess->readAllStandardError().toStdString();
    const DataPacket packet = DataPacket::fromBytes(data.toByteArray());
    ASSERT_EQ(packet.rowCount(), 1);
    const FieldType types[] = {FieldType::Integer,  FieldType::WideString, FieldType::String,
                               FieldType::Currency, FieldType::BCD,        FieldType::Boolean,
                               FieldType::Word,     FieldType::DateTime,   FieldType::Smallint,
                               FieldType::Largeint, FieldType::Float,      FieldType::Blob,
                               FieldType::Currency};
    ASSERT_EQ(packet.fieldCount(), int(std::size(types)));
    for (int i = 0; i < packet.fieldCount(); ++i)
        EXPECT_EQ(packet.field(i).type, types[i]) << packet.field(i).name.toStdString();
    EXPECT_EQ(packet.value(0, 1), QVariant(Food));
    EXPECT_EQ(packet.value(0, 2), QVariant(Leather));
    // Currency holds four decimals as an integer: 12.5 in money is 125000, and 2.25 in smallmoney
    // below is 22500.
    EXPECT_EQ(packet.value(0, 3), QVariant::fromValue(Currency{125000}));
    EXPECT_EQ(packet.value(0, 5), QVariant(true));
    // 255, the highest tinyint value.
    EXPECT_EQ(packet.value(0, 6).toInt(), 255);
    EXPECT_EQ(packet.value(0, 7), QVariant(QDateTime(QDate(2005, 1, 1), QTime(13, 5, 9))));
    // 9000000000 exceeds 32 bits, so the bigint must come back whole.
    EXPECT_EQ(packet.value(0, 9).toLongLong(), 9000000000LL);
    // 0x00ff as two bytes, a zero byte included.
    EXPECT_EQ(packet.value(0, 11).toByteArray(), QByteArray("\x00\xff", 2));
    EXPECT_EQ(packet.value(0, 12), QVariant::fromValue(Currency{22500}));

    EXPECT_TRUE(QDateTime::fromString(c.invoke("GetServerTime").toString(), "yyyy-MM-dd HH:mm:ss").isValid());
    // ExecCn runs on the database the connection was last switched to: master.
    EXPECT_EQ(c.invoke("ExecCn",
                       {db, QStringLiteral("insert into %1(id, name) values(3, 'gone soon')").arg(goods)}),
              QVariant(true));

    // A delta: an insert, a modified record (its old values, then the changes), a delete.
    const QList<PacketField> goodsFields = {field("id", FieldType::Integer),
                                            field("name", FieldType::WideString)};
    // Rows in order: insert id 2; row 1's old values, then its change, where the empty id leaves
    // the key as it was and the name becomes Food+Leather while spec stays Leather; delete id 3,
    // which ExecCn inserted above.
    DataPacket change(goodsFields, true);
    change.addRow(RowState::Inserted, {2, Leather});
    change.addRow(RowState::Original, {1, Food});
    change.addRow(RowState::Modified, {VarEmpty(), QString(Food + Leather)});
    change.addRow(RowState::Deleted, {3, "gone soon"});
    EXPECT_EQ(c.invoke("ApplyUpdateDelta", {db, change.toBytes(), goods, "id", "u", "pc"}), QVariant(true));

    EXPECT_EQ(
        c.invoke("ApplyupdateMD", {db,
                                   delta({field("no", FieldType::String), field("total", FieldType::Float)},
                                         RowState::Inserted, {"A1", 3.5}),
                                   orders, "no",
                                   delta({field("line", FieldType::Integer), field("no", FieldType::String),
                                          field("qty", FieldType::Integer)},
                                         RowState::Inserted, {1, "A1", 3}),
                                   lines, "line", "u", "pc"}),
        QVariant(true));
    EXPECT_EQ(c.invoke("GetLoginUserInfo").toString(), "alice\r\nbob\r\n");
    // One batch of two statements: insert id 10 into goods, and set the order's total to 7.
    EXPECT_EQ(c.invoke("UpPosXsData_List",
                       {db, test::UploadBatchBytes(
                                {QStringLiteral("insert into %1(id, name, spec) values(10, N'%2', '%3')")
                                     .arg(goods, Food, Leather),
                                 QStringLiteral("update %1 set total = 7 where no = 'A1'").arg(orders)})}),
              QVariant(true));

    // What a second connection finds stored.
    EXPECT_EQ(direct.rows(QStringLiteral("select id, name, spec from %1 order by id").arg(goods)),
              (QStringList{"1|" + Food + Leather + "|" + Leather, "2|" + Leather + "|NULL",
                           "10|" + Food + "|" + Leather}));
    // The batch's update replaced the 3.5 the master-detail delta stored.
    EXPECT_EQ(direct.rows(QStringLiteral("select no, total from %1").arg(orders)), QStringList{"A1|7"});
    EXPECT_EQ(direct.rows(QStringLiteral("select line, no, qty from %1").arg(lines)), QStringList{"1|A1|3"});
    // The log exists (written empty above), so an empty file means nothing was logged during these
    // calls.
    EXPECT_TRUE(dir.readFile("Log/Oper_Log.txt").isEmpty()) << dir.readFile("Log/Oper_Log.txt").toStdString();
}

TEST_F(ServerProcesses, DataServerSurvivesItsSqlServerRestarting)
{
    if (test::TdsPeer::script().isEmpty())
        GTEST_SKIP() << "no TDS test peer at " << test::TdsPeer::scriptLookedFor().toStdString();
    const QString pass = "Pw-road-5x";
    test::TdsPeer peer("sa", pass);
    QString error;
    // Shop on the peer with goods and one tea row, made before the peer starts.
    ASSERT_TRUE(peer.createDatabase(
        "Shop",
        {"create table goods(id int primary key, name nvarchar(20))", "insert into goods values(1, 'tea')"},
        &error))
        << error.toStdString();
    ASSERT_TRUE(peer.start(&error)) << error.toStdString();
    dir.writeFile("Sys.ini", mssqlSysIni(peer.server(), "sa", pass));
    dir.writeFile("Log/Oper_Log.txt", {});
    const ServerBuild& b = posServerBuild();
    com::ClientConnection c;
    QProcess* serverProcess = startRoad(b, c);
    ASSERT_TRUE(serverProcess);
    const QString db = "Shop/" + pass;
    // Gives the names in id order joined by commas, or a "failed:" text with the hresult, result
    // type and error, so a check shows why a call failed.
    const auto names = [&]() -> QString {
        const com::CallResult r = c.call("GetLargeData", {db, "select name from goods order by id", -1});
        if (r.hresult != 0 || r.result.metaType().id() != QMetaType::QByteArray)
            return QStringLiteral("failed: %1 %2 %3")
                .arg(r.hresult)
                .arg(QString::fromLatin1(r.result.typeName()), r.error.description);
        const DataPacket p = DataPacket::fromBytes(r.result.toByteArray());
        QStringList all;
        for (int row = 0; row < p.rowCount(); ++row)
            all << p.value(row, 0).toString();
        return all.join(',');
    };
    ASSERT_TRUE(waitForDatabase(c, db)) << serverProcess->readAllStandardError().toStdString();
    EXPECT_EQ(names(), "tea");

    // From here on, the data server's connection to SQL Server is gone.
    peer.stop();
    // The check centre's probe (a new connection to the pooler) keeps being answered meanwhile.
    com::ClientConnection probe;
    // A new connection through the relay still reaches the pooler, and GetServerTime answers while
    // the database is down.
    ASSERT_NO_THROW(probe.connect("127.0.0.1", relay.port(), b.poolerClsid, b.poolerProgId));
    EXPECT_TRUE(
        QDateTime::fromString(probe.invoke("GetServerTime").toString(), "yyyy-MM-dd HH:mm:ss").isValid());
    // A call that needs the database fails, saying which server is missing.
    const com::CallResult down = c.call("ExecSql", {db, "insert into goods values(2, 'lost')"});
    EXPECT_NE(down.hresult, 0);
    // The error names peer.server(), the address given in Sys.ini.
    EXPECT_TRUE(down.error.description.contains(peer.server())) << down.error.description.toStdString();

    // The same peer starts again; the next calls on the same client connection must work without
    // restarting the data server.
    ASSERT_TRUE(peer.start(&error)) << error.toStdString();
    EXPECT_EQ(names(), "tea");
    EXPECT_EQ(c.invoke("ExecSql", {db, "insert into goods values(3, 'back')"}), QVariant(true));
    // Id 2 'lost' was never stored, so the names are tea and back.
    EXPECT_EQ(names(), "tea,back");

    // After terminate, stderr must hold the loss and the reconnection exactly once each, and never
    // the password.
    serverProcess->terminate();
    serverProcess->waitForFinished(5000);
    const QString log = QString::fromLocal8Bit(serverProcess->readAllStandardError());
    EXPECT_EQ(log.count("the connection was lost"), 1) << log.toStdString();
    EXPECT_EQ(log.count("connected again"), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(pass));
    const QString operLog = QString::fromLocal8Bit(dir.readFile("Log/Oper_Log.txt"));
    // The operation log records the loss once as well; the reconnection is checked only on stderr.
    EXPECT_EQ(operLog.count("the connection was lost"), 1) << operLog.toStdString();
}
