// The module pool under 32 clients, one scenario run on every road a call takes to it: the pool
// called straight, the pooler served by an in-process object server, each build's classes served by
// a TComServer and reached through a real NvSocket, and the data server program itself (its own pool,
// of the size it is built with) through NvSocket, on the embedded engine and on SQL Server (a TDS test
// peer of the test's own; skipped without it).
//
// Two scenarios. Short calls: all 32 clients are answered and at most 15 modules are ever busy. Held
// calls: 32 calls arrive while every call that gets a module stays in it; exactly 15 get one, the
// other 17 are answered with the build's lock-failure text once they waited the pool's timeout, and
// after the hold ends the 15 are answered True and the pool is whole again. In the program the hold
// is a write lock the test takes on the database file (on SQL Server, on the file the peer keeps the
// database in, as another session's open transaction), so each module's statement waits inside the
// database; elsewhere it is SleepyModule's "hold".
//
// Every road uses the pool's default size: a pool built one larger or smaller fails here.
#include "DataServerProcess.h"
#include "SleepyModule.h"
#include "comserver/ClientConnection.h"
#include "comserver/IniRegistryStore.h"
#include "comserver/ObjectServer.h"
#include "comserver/TComServer.h"
#include "dataserver/PoolError.h"
#include "dataserver/RdmClasses.h"
#include "foundation/core/PassScramble.h"
#include "tests/support/RelayProcess.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TdsPeer.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace nv;
using namespace nv::dataserver;
using nv::test::SleepyModule;

namespace {

// Both scenarios count on this; it is the servers' pool size, not read from the code.
constexpr int kPoolSize = 15;
constexpr int kClients = 32;

enum class RoadKind
{
    Pool,               // RdmClasses' pool, acquired straight
    ObjectServer,       // the pooler served in process, called over a connection
    Relay,              // the build's classes in a TComServer, reached through NvSocket
    Program,            // the build's own program, reached through NvSocket
    ProgramOnSqlServer, // the same, its database on SQL Server
};

struct RoadCase
{
    const char* name;
    RoadKind kind;
    const ServerBuild* build;
};

void PrintTo(const RoadCase& c, std::ostream* os)
{
    *os << c.name;
}

// One client of a road, used by one thread.
class RoadClient
{
public:
    virtual ~RoadClient() = default;
    virtual com::CallResult execSql(const QString& db, const QString& statement) = 0;
};

class PoolClient : public RoadClient
{
public:
    explicit PoolClient(RdmPool& pool) : m_pool(pool) {}
    com::CallResult execSql(const QString& db, const QString& statement) override
    {
        try {
            auto lease = m_pool.acquire();
            com::CallResult r;
            r.result = lease->ExecSql(db, statement);
            return r;
        } catch (const PoolError& e) {
            return com::CallResult::failure(com::E_UNEXPECTED, e.message());
        } catch (const std::exception& e) {
            return com::CallResult::failure(com::E_UNEXPECTED, QString::fromUtf8(e.what()));
        }
    }

private:
    RdmPool& m_pool;
};

class ConnectionClient : public RoadClient
{
public:
    com::CallResult execSql(const QString& db, const QString& statement) override
    {
        return connection.call(QStringLiteral("ExecSql"), {db, statement});
    }
    com::ClientConnection connection;
};

class PoolRoad : public ::testing::TestWithParam<RoadCase>
{
protected:
    const ServerBuild& build() const { return *GetParam().build; }
    RoadKind kind() const { return GetParam().kind; }
    bool program() const { return kind() == RoadKind::Program || kind() == RoadKind::ProgramOnSqlServer; }
    bool inProcess() const { return !program(); }

    // Sets the road up with the pool's default size and, in process, the given timeout; the program
    // keeps its own. m_timeout is the timeout in force.
    void open(std::chrono::milliseconds timeout)
    {
        if (program()) {
            openProgram();
            return;
        }
        SleepyModule::reset();
        PoolLimits limits; // the default size
        limits.timeout = timeout;
        m_timeout = timeout;
        classes = std::make_unique<RdmClasses>(
            build(), RdmOptions{limits, [] { return std::make_unique<SleepyModule>(); }});
        if (kind() == RoadKind::ObjectServer) {
            objectServer = std::make_unique<com::ObjectServer>();
            objectServer->addClass(classes->moduleFactory());
            objectServer->addClass(classes->poolerFactory());
            QString error;
            ASSERT_TRUE(objectServer->listen(com::ObjectServer::Options(), &error)) << error.toStdString();
        } else if (kind() == RoadKind::Relay) {
            port = relay.start(dir.copyProgram(QStringLiteral("NvSocket")), {}, dir.path());
            ASSERT_NE(port, 0);
            comServer = std::make_unique<com::TComServer>(
                QStringList{"server"}, std::make_shared<com::IniRegistryStore>(dir.file("Registry.ini")));
            comServer->setTypeLibrary(
                com::TypeLibraryInfo{build().executable, build().libid, 1, 0, build().libraryHelp, 0x409});
            comServer->addFactory(classes->moduleFactory());
            comServer->addFactory(classes->poolerFactory());
            comServer->setExitHandler(
                [](int code) { ADD_FAILURE() << "the server wanted to end with " << code; });
            comServer->StartServer();
        }
    }

    // The program on the embedded engine; the database file is in write-ahead mode before the server
    // opens it, so the hold (a write lock) keeps writers waiting and nothing else. The statement
    // time-out ([DataBase] TimeOut) is far beyond the hold, so the held statements wait it out. On
    // SQL Server the peer's own busy wait (10 s) is what bounds a held statement, still beyond the
    // hold.
    void openProgram()
    {
        m_timeout = 5000ms; // the program's own pool timeout
        if (kind() == RoadKind::ProgramOnSqlServer) {
            if (test::TdsPeer::script().isEmpty())
                GTEST_SKIP() << "no TDS test peer at " << test::TdsPeer::scriptLookedFor().toStdString();
            peer = std::make_unique<test::TdsPeer>(QStringLiteral("sa"), QStringLiteral("pool/pw"));
            QString error;
            ASSERT_TRUE(peer->createDatabase("Shop", {"create table held(id int primary key)"}, &error))
                << error.toStdString();
            ASSERT_TRUE(peer->start(&error)) << error.toStdString();
            dir.writeFile("Sys.ini",
                          QStringLiteral("[DataBase]\r\nUserSqlType=mssql\r\nServer=%1\r\nUser=sa\r\n"
                                         "Pass=%2\r\nSqlConWay=0\r\nTimeOut=120\r\n")
                              .arg(peer->server(), EncodePass(QStringLiteral("pool/pw")))
                              .toUtf8());
        } else {
            dir.writeFile("Sys.ini",
                          QStringLiteral("[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\nTimeOut=120\r\n")
                              .arg(EncodePass(QStringLiteral("pool/pw")))
                              .toUtf8());
            test::CreateSqliteDatabase(dir.file("Data/Master.db"), {});
            test::CreateSqliteDatabase(dir.file("Data/Shop.db"),
                                       {"pragma journal_mode=wal", "create table held(id int primary key)"});
        }
        port = relay.start(dir.copyProgram(QStringLiteral("NvSocket")), {}, dir.path());
        ASSERT_NE(port, 0);
        ASSERT_TRUE(test::StartDataServer(server, dir, build()));
        // The classes are served a moment before the database connection is made: the scenario
        // starts once a query is answered with rows.
        com::ClientConnection first;
        ASSERT_NO_THROW(first.connect("127.0.0.1", port, build().poolerClsid, build().poolerProgId));
        ASSERT_TRUE(test::WaitUntil([&] {
            const com::CallResult r = first.call("GetLargeData", {database(), "select 1 as one", -1});
            return r.succeeded() && r.result.metaType().id() == QMetaType::QByteArray;
        })) << "the server's database connection did not open";
    }

    std::unique_ptr<RoadClient> client()
    {
        if (kind() == RoadKind::Pool)
            return std::make_unique<PoolClient>(classes->pool());
        auto c = std::make_unique<ConnectionClient>();
        const quint16 at = kind() == RoadKind::ObjectServer ? objectServer->port() : port;
        c->connection.connect("127.0.0.1", at, build().poolerClsid, build().poolerProgId);
        return c;
    }

    QString database() const { return program() ? QStringLiteral("Shop/pool/pw") : "d"; }
    // The file that holds the program's database "Shop".
    QString shopFile() const { return peer ? peer->databaseFile("Shop") : dir.file("Data/Shop.db"); }

    // From now on every call that gets a module stays in it until release().
    void hold()
    {
        if (!program())
            return; // SleepyModule's gate is closed since reset()
        m_lock = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pool.hold"));
        m_lock.setDatabaseName(shopFile());
        ASSERT_TRUE(m_lock.open()) << m_lock.lastError().text().toStdString();
        QSqlQuery q(m_lock);
        ASSERT_TRUE(q.exec(QStringLiteral("begin immediate"))) << q.lastError().text().toStdString();
    }
    void release()
    {
        if (!program()) {
            SleepyModule::releaseHolders();
            return;
        }
        if (m_lock.isOpen()) {
            QSqlQuery(m_lock).exec(QStringLiteral("rollback"));
            m_lock.close();
        }
    }
    QString heldStatement(int n) const
    {
        return program() ? QStringLiteral("insert into held values(%1)").arg(n) : QStringLiteral("hold");
    }

    void TearDown() override
    {
        release();
        m_lock = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("pool.hold"));
        if (comServer)
            comServer->shutdown();
        if (objectServer)
            objectServer->stop();
    }

    test::TempAppDir dir;
    test::RelayProcess relay;
    std::unique_ptr<test::TdsPeer> peer; // outlives the server that uses it
    test::ProgramProcess server;
    quint16 port = 0;
    std::unique_ptr<RdmClasses> classes;
    std::unique_ptr<com::ObjectServer> objectServer;
    std::unique_ptr<com::TComServer> comServer;
    std::chrono::milliseconds m_timeout{0};
    QSqlDatabase m_lock;
};

using PoolRoadShortCalls = PoolRoad;

std::string caseName(const ::testing::TestParamInfo<RoadCase>& info)
{
    return info.param.name;
}

} // namespace

// Short calls (10 ms each) from 32 clients at once: every call is answered True, calls of different
// clients run side by side, and never more than 15 modules are made or busy.
TEST_P(PoolRoadShortCalls, ThirtyTwoClientsAreAllAnsweredByAtMostFifteenModules)
{
    open(5000ms);
    if (HasFatalFailure())
        return;
    constexpr int kCalls = 20;
    std::atomic<int> ok{0};
    std::mutex failuresMutex;
    QStringList failures;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&] {
            std::unique_ptr<RoadClient> c;
            try {
                c = client();
            } catch (const std::exception& e) {
                std::lock_guard lock(failuresMutex);
                failures << QStringLiteral("connect: %1").arg(e.what());
                return;
            }
            for (int k = 0; k < kCalls; ++k) {
                const com::CallResult r = c->execSql(database(), QStringLiteral("10"));
                if (r.succeeded() && r.result == QVariant(true)) {
                    ++ok;
                } else {
                    std::lock_guard lock(failuresMutex);
                    failures << r.error.description;
                }
            }
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(ok.load(), kClients * kCalls);
    EXPECT_TRUE(failures.isEmpty()) << failures.mid(0, 5).join("\n").toStdString();
    EXPECT_LE(SleepyModule::maxInside.load(), kPoolSize);
    EXPECT_GE(SleepyModule::maxInside.load(), 8) << "calls of different clients run side by side";
    EXPECT_LE(SleepyModule::created.load(), kPoolSize);
    EXPECT_LE(classes->pool().peakHeld(), kPoolSize);
    EXPECT_LE(classes->pool().instanceCount(), kPoolSize);
    EXPECT_EQ(classes->pool().heldCount(), 0) << "every module was handed back";
}

// 32 calls while every module stays busy: exactly 15 get a module. The 17 others wait the pool's
// timeout (400 ms in process, the program's 5 s) and no longer than that allows, then get the
// build's lock-failure text from the pooler; the 15 are answered True once the hold ends.
TEST_P(PoolRoad, ThirtyTwoHeldCallsExactlyFifteenGetAModuleTheRestTheLockFailure)
{
    open(400ms);
    if (HasFatalFailure() || IsSkipped())
        return;
    hold();
    if (HasFatalFailure())
        return;
    struct Outcome
    {
        com::CallResult result;
        std::chrono::nanoseconds took{0};
        bool answered = false;
        QString connectFailure;
    };
    std::vector<Outcome> outcomes(kClients);
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            Outcome& out = outcomes[size_t(i)];
            std::unique_ptr<RoadClient> c;
            try {
                c = client();
            } catch (const std::exception& e) {
                out.connectFailure = QString::fromUtf8(e.what());
                ++answered;
                return;
            }
            const auto start = std::chrono::steady_clock::now();
            out.result = c->execSql(database(), heldStatement(1000 + i));
            out.took = std::chrono::steady_clock::now() - start;
            out.answered = true;
            ++answered;
        });
    // The calls that found no module come back on their own; the held ones only after release().
    const bool seventeenBack = test::WaitUntil([&] { return answered.load() >= kClients - kPoolSize; },
                                               int(m_timeout.count()) + 10000);
    // Give a 16th module (were there one) time to be seen before the hold ends.
    std::this_thread::sleep_for(200ms);
    const int backWhileHeld = answered.load();
    release();
    for (auto& t : clients)
        t.join();
    EXPECT_TRUE(seventeenBack) << "the calls that found the pool full were not answered";
    EXPECT_EQ(backWhileHeld, kClients - kPoolSize) << "answered while every module was held";

    QList<int> trueIds;
    int lockFailures = 0;
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        const Outcome& out = outcomes[size_t(i)];
        ASSERT_TRUE(out.connectFailure.isEmpty()) << out.connectFailure.toStdString();
        ASSERT_TRUE(out.answered);
        if (out.result.succeeded()) {
            EXPECT_EQ(out.result.result, QVariant(true)) << "after " << out.took.count() / 1000000 << " ms";
            trueIds << 1000 + i;
            continue;
        }
        ++lockFailures;
        EXPECT_EQ(out.result.error.description, build().lockFailureText);
        if (kind() != RoadKind::Pool) {
            EXPECT_EQ(out.result.error.source, build().poolerProgId);
        }
        EXPECT_GE(out.took, m_timeout) << "answered before the pool's timeout";
        EXPECT_LT(out.took, m_timeout + 10s) << "the wait is bounded by the timeout";
    }
    EXPECT_EQ(trueIds.size(), kPoolSize);
    EXPECT_EQ(lockFailures, kClients - kPoolSize);

    if (inProcess()) {
        EXPECT_EQ(SleepyModule::maxInside.load(), kPoolSize);
        EXPECT_EQ(SleepyModule::created.load(), kPoolSize);
        EXPECT_EQ(classes->pool().heldCount(), 0);
    } else {
        // What the 15 wrote, read outside the server: exactly the calls answered True.
        QList<int> stored;
        for (const QVariantList& row : test::SqliteRows(shopFile(), "select id from held order by id"))
            stored << row.value(0).toInt();
        EXPECT_EQ(stored, trueIds);
    }
    if (HasFailure() && program())
        ADD_FAILURE() << "the server wrote:\n" << server.process().readAllStandardError().toStdString();
    // The pool is whole again: a further call gets a module at once.
    const auto again = client();
    const com::CallResult r = again->execSql(
        database(), program() ? QStringLiteral("insert into held values(1)") : QStringLiteral("0"));
    EXPECT_TRUE(r.succeeded() && r.result == QVariant(true)) << r.error.description.toStdString();
}

namespace {

// The roads where the test's own module counts what is inside; the program runs its real module.
const RoadCase kInProcessRoads[] = {
    {"Pool", RoadKind::Pool, &dataServerBuild()},
    {"ObjectServer", RoadKind::ObjectServer, &dataServerBuild()},
    {"RelayNvsoftDataServer", RoadKind::Relay, &dataServerBuild()},
    {"RelayNvsoftPosServer", RoadKind::Relay, &posServerBuild()},
    {"RelayNvsoftMisServer", RoadKind::Relay, &misServerBuild()},
};
const RoadCase kProgramRoads[] = {
    {"ProgramNvsoftDataServer", RoadKind::Program, &dataServerBuild()},
    {"ProgramNvsoftDataServerOnSqlServer", RoadKind::ProgramOnSqlServer, &dataServerBuild()},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Roads, PoolRoadShortCalls, ::testing::ValuesIn(kInProcessRoads), caseName);
INSTANTIATE_TEST_SUITE_P(Roads, PoolRoad, ::testing::ValuesIn([] {
                             std::vector<RoadCase> all(std::begin(kInProcessRoads),
                                                       std::end(kInProcessRoads));
                             all.insert(all.end(), std::begin(kProgramRoads), std::end(kProgramRoads));
                             return all;
                         }()),
                         caseName);
