// The check centre on the real road: copies of the three data exchange servers on the embedded
// engine, reached through a real NvSocket, all under names unique to this run. A killed server comes
// back and answers again; a stopped relay is started again and no healthy server is killed; a relay
// made busy by idle connections, one bound to another address, and a same-named relay of another
// folder do not make it kill a healthy server or leave one down. Also the NvCheckServer program
// without its start switch.
#include "checkserver/CheckCentre.h"
#include "checkserver/RelayProber.h"
#include "console/ManagedPrograms.h"
#include "console/ProcessRunner.h"
#include "foundation/core/PassScramble.h"
#include "foundation/core/ProcessControl.h"
#include "foundation/core/StartSwitch.h"
#include "tests/console/ConsoleFakes.h"
#include "tests/support/RelayProcess.h"
#include "tests/support/TempAppDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace nv::checkserver;
using nv::console::test::waitFor;
using nv::test::TempAppDir;

namespace {

QString plain(const QString& exe)
{
    return exe.left(exe.size() - 4);
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The real runner, with every kill and start recorded.
class RecordingRunner : public nv::console::ProcessRunner
{
public:
    QStringList calls;
    void kill(const QString& exeName) override
    {
        calls << QStringLiteral("kill ") + exeName;
        ProcessRunner::kill(exeName);
    }
    qint64 start(const QString& exeName, const QStringList& args) override
    {
        calls << QStringLiteral("start ") + exeName;
        return ProcessRunner::start(exeName, args);
    }
};

struct Road
{
    TempAppDir dir;
    QString suffix = QStringLiteral("_c%1").arg(QCoreApplication::applicationPid());
    QList<CheckedPooler> poolers = CheckedPoolers(suffix);
    QString relay = nv::console::ManagedPrograms::withSuffix(suffix).socket;
    quint16 port = freePort();
    std::shared_ptr<RelayProber> prober = std::make_shared<RelayProber>();
    QString host; // where the relay listens

    explicit Road(const QString& relayAddress = QStringLiteral("127.0.0.1")) : host(relayAddress)
    {
        nv::BuildStartSwitch();
        for (const char* server : {"NvsoftMisServer", "NvsoftPosServer", "NvsoftDataServer"})
            dir.copyProgram(QLatin1String(server), QLatin1String(server) + suffix);
        dir.copyProgram(QStringLiteral("NvSocket"), plain(relay));
        dir.writeFile(
            QStringLiteral("Sys.ini"),
            QStringLiteral("[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\n[NvSocket]\r\nPort=%2\r\n"
                           "Address=%3\r\n")
                .arg(nv::EncodePass(QStringLiteral("pw")))
                .arg(port)
                .arg(relayAddress)
                .toUtf8());
        QDir().mkpath(dir.file(QStringLiteral("Data")));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("road"));
            db.setDatabaseName(dir.file(QStringLiteral("Data/Master.db")));
            EXPECT_TRUE(db.open());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("road"));
        dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), QByteArray());
    }
    ~Road()
    {
        QStringList names{relay};
        for (const CheckedPooler& p : poolers)
            names << p.executable;
        for (const QString& name : names)
            while (nv::ProcessExists(name))
                nv::KillProcessByName(name);
    }
    bool reached(const CheckedPooler& p)
    {
        return prober->probe(p, host, port).outcome == ProbeResult::Reached;
    }
    bool allReached()
    {
        for (const CheckedPooler& p : poolers)
            if (!reached(p))
                return false;
        return true;
    }
    // The relay and the three servers started, each server answering through the relay.
    void startAll()
    {
        ASSERT_GT(nv::launchProgram(relay), 0);
        startServers();
    }
    void startServers()
    {
        for (const CheckedPooler& p : poolers)
            ASSERT_GT(nv::launchProgramWithSwitch(p.executable), 0);
    }
    QList<pid_t> serverPids() const
    {
        QList<pid_t> pids;
        for (const CheckedPooler& p : poolers)
            pids << nv::findProcesses(p.executable);
        return pids;
    }
    QByteArray operLog() const { return dir.readFile(QStringLiteral("Log/Oper_Log.txt")); }
    // The program's settings from this folder's Sys.ini, with passes 200 ms apart.
    CheckCentre::Settings settings() const
    {
        CheckCentre::Settings s = CheckCentre::loadSettings(suffix);
        s.intervalMs = 200;
        s.startGraceMs = 15000;
        return s;
    }
};

} // namespace

TEST(CheckRoad, RestartsAKilledServerAndAStoppedRelay)
{
    Road road;
    ASSERT_GT(nv::launchProgram(road.relay), 0);
    for (const CheckedPooler& p : road.poolers)
        ASSERT_GT(nv::launchProgramWithSwitch(p.executable), 0);
    ASSERT_TRUE(waitFor([&] { return road.allReached(); }, 20000));

    auto runner = std::make_shared<RecordingRunner>();
    CheckCentre::Settings settings;
    settings.port = road.port;
    settings.intervalMs = 200;
    // Shorter than a server's start: a restarted server is left to come up.
    settings.startGraceMs = 15000;
    settings.relayExe = road.relay;
    settings.poolers = road.poolers;
    CheckCentre centre(settings, road.prober, runner);
    int passes = 0;
    QObject::connect(&centre, &CheckCentre::passFinished, [&] { ++passes; });
    centre.start();

    // All reachable: the passes only connect.
    ASSERT_TRUE(waitFor([&] { return passes >= 2; }, 10000));
    EXPECT_TRUE(runner->calls.isEmpty()) << runner->calls.join(QLatin1Char(',')).toStdString();

    // The store server killed from outside: restarted, answering through the relay again.
    const QString pos = road.poolers[1].executable;
    nv::KillProcessByName(pos);
    ASSERT_TRUE(waitFor([&] { return runner->calls.contains(QStringLiteral("start ") + pos); }, 10000));
    EXPECT_EQ(runner->calls, (QStringList{QStringLiteral("kill ") + pos, QStringLiteral("start ") + pos}));
    EXPECT_TRUE(waitFor([&] { return road.reached(road.poolers[1]); }, 20000));

    // The relay stopped: no server is killed, the relay is started and the servers answer through it.
    ASSERT_TRUE(waitFor([&] { return runner->calls.size() == 2 && passes >= 1; }, 1000))
        << runner->calls.join(QLatin1Char(',')).toStdString();
    runner->calls.clear();
    nv::KillProcessByName(road.relay);
    ASSERT_TRUE(
        waitFor([&] { return runner->calls.contains(QStringLiteral("start ") + road.relay); }, 10000));
    EXPECT_TRUE(waitFor([&] { return road.allReached(); }, 20000));
    const int after = passes;
    ASSERT_TRUE(waitFor([&] { return passes >= after + 2; }, 10000));
    EXPECT_EQ(runner->calls, QStringList{QStringLiteral("start ") + road.relay});
}

// 64 idle connections from 127.0.0.1 fill NvSocket's cap on an address's young connections, so it
// turns the probes away; the servers answer at their endpoints and none of them is touched.
TEST(CheckRoad, IdleConnectionsToTheRelayRestartNothing)
{
    Road road;
    road.startAll();
    ASSERT_TRUE(waitFor([&] { return road.allReached(); }, 20000));
    const QList<pid_t> pids = road.serverPids();
    ASSERT_EQ(pids.size(), 3);

    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, road.port);
        ASSERT_TRUE(idle.back()->waitForConnected(3000));
    }
    // The relay accepts them in its own time; then it turns every further connection away.
    ASSERT_TRUE(nv::test::WaitUntil([&] { return !road.reached(road.poolers[0]); }, 5000));

    auto runner = std::make_shared<RecordingRunner>();
    // No grace: the servers have only just started, and only what the probes find may spare them.
    CheckCentre::Settings settings = road.settings();
    settings.startGraceMs = 0;
    CheckCentre centre(settings, road.prober, runner);
    int passes = 0;
    QObject::connect(&centre, &CheckCentre::passFinished, [&] { ++passes; });
    centre.start();
    ASSERT_TRUE(waitFor([&] { return passes >= 2; }, 8000));
    EXPECT_TRUE(runner->calls.isEmpty()) << runner->calls.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(road.serverPids(), pids);
    EXPECT_EQ(road.operLog().count("turns the probes away"), 1) << road.operLog().constData();
}

// A relay bound to one address ([NvSocket] Address) is probed there: a killed server comes back.
TEST(CheckRoad, RelayBoundToOneAddressIsProbedThere)
{
    Road road(QStringLiteral("127.0.0.2"));
    road.startAll();
    ASSERT_TRUE(waitFor([&] { return road.allReached(); }, 20000));

    auto runner = std::make_shared<RecordingRunner>();
    CheckCentre centre(road.settings(), road.prober, runner);
    centre.start();
    const QString pos = road.poolers[1].executable;
    nv::KillProcessByName(pos);
    ASSERT_TRUE(waitFor([&] { return runner->calls.contains(QStringLiteral("start ") + pos); }, 10000))
        << road.operLog().constData();
    EXPECT_TRUE(waitFor([&] { return road.reached(road.poolers[1]); }, 20000));
    EXPECT_FALSE(road.operLog().contains("refuses connections")) << road.operLog().constData();
}

// A process of the relay's name running from another folder does not keep this folder's relay down:
// it is started, the other one is named, and the servers answer through this folder's relay.
TEST(CheckRoad, RelayOfAnotherFolderDoesNotKeepOursDown)
{
    Road road;
    road.startServers();
    QTemporaryDir otherFolder;
    ASSERT_TRUE(otherFolder.isValid());
    const QString otherRelay = otherFolder.filePath(plain(road.relay));
    ASSERT_TRUE(QFile::copy(nv::test::builtProgramsDir() + QStringLiteral("NvSocket"), otherRelay));
    QFile::setPermissions(otherRelay, QFile::permissions(otherRelay) | QFile::ExeOwner);
    nv::test::RelayProcess other;
    ASSERT_GT(other.start(otherRelay, {}, otherFolder.path()), 0);
    ASSERT_TRUE(nv::ProcessExists(road.relay));
    const qint64 otherPid = other.process().processId();

    auto runner = std::make_shared<RecordingRunner>();
    CheckCentre centre(road.settings(), road.prober, runner);
    centre.start();
    ASSERT_TRUE(waitFor([&] { return runner->calls.contains(QStringLiteral("start ") + road.relay); }, 10000))
        << road.operLog().constData();
    EXPECT_TRUE(waitFor([&] { return road.allReached(); }, 20000));
    EXPECT_TRUE(road.operLog().contains(QStringLiteral("pid %1 (%2)").arg(otherPid).arg(otherRelay).toUtf8()))
        << road.operLog().constData();
    EXPECT_EQ(other.process().state(), QProcess::Running);
}

TEST(CheckRoad, WithoutTheStartSwitchTheProgramEndsAtOnce)
{
    TempAppDir dir;
    const QString name = QStringLiteral("NvCheckServer_s%1").arg(QCoreApplication::applicationPid());
    dir.copyProgram(QStringLiteral("NvCheckServer"), name);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NVSOFT_APPDIR"), dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(dir.file(name), {QStringLiteral("/other")});
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(p.readAllStandardError().isEmpty());
    // Nothing was written either: no settings file, no log.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("sys.ini"))));
}
