// The check passes with a fake prober, runner and clock: which servers are killed and started for
// which probe results, a relay that turns probes away or is down (and one of another folder), servers
// that have just started, the first pass after one interval, passes that never overlap, and what the
// operation log is told.
#include "checkserver/CheckCentre.h"
#include "console/StoppedByHand.h"
#include "foundation/core/StartSwitch.h"
#include "tests/console/ConsoleFakes.h"
#include "tests/support/LogLines.h"
#include "tests/support/TempAppDir.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace nv::checkserver;
using nv::console::RunningCopy;
using nv::console::test::FakeClock;
using nv::console::test::FakeRunner;
using nv::console::test::waitFor;
using nv::test::TempAppDir;

namespace {

class FakeProber : public PoolerProber
{
public:
    QMap<QString, ProbeResult::Outcome> outcome; // by executable; Reached when absent
    QStringList probes;
    int busy = 0;
    int overlaps = 0;
    int delayMs = 0;

    ProbeResult probe(const CheckedPooler& pooler, const QString& host, quint16 port) override
    {
        EXPECT_EQ(host, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(port, 8990);
        if (busy++ > 0)
            ++overlaps;
        probes << pooler.executable;
        if (delayMs > 0) // the real opener lets waiting events run while it connects
            waitFor([] { return false; }, delayMs);
        --busy;
        const ProbeResult::Outcome o = outcome.value(pooler.executable, ProbeResult::Reached);
        return {o, o == ProbeResult::Reached ? QString() : QStringLiteral("connection refused")};
    }
};

struct Centre
{
    TempAppDir dir;
    std::shared_ptr<FakeProber> prober = std::make_shared<FakeProber>();
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<CheckCentre> centre;

    // `fakeClock`: passes see the test's clock, which moves only when the test moves it.
    explicit Centre(int intervalMs = 120000, int startGraceMs = 0, bool fakeClock = false)
    {
        nv::BuildStartSwitch();
        dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), QByteArray());
        CheckCentre::Settings settings;
        settings.port = 8990;
        settings.intervalMs = intervalMs;
        settings.startGraceMs = startGraceMs;
        centre = fakeClock ? std::make_unique<CheckCentre>(settings, prober, runner, clock)
                           : std::make_unique<CheckCentre>(settings, prober, runner);
    }
    QString start(const QString& exe) const
    {
        return QStringLiteral("start ") + exe + QStringLiteral(" /") + nv::StartSwitch();
    }
    QByteArray operLog() const { return dir.readFile(QStringLiteral("Log/Oper_Log.txt")); }
};

const QString kMis = QStringLiteral("NvsoftMisServer.exe");
const QString kPos = QStringLiteral("NvsoftPosServer.exe");
const QString kData = QStringLiteral("NvsoftDataServer.exe");

} // namespace

TEST(CheckCentre, TableFollowsTheServerBuilds)
{
    const QList<CheckedPooler> rows = CheckedPoolers();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].progid, QStringLiteral("NvsoftMisServer.NVMisPooler"));
    EXPECT_EQ(rows[0].clsid, QStringLiteral("{5D0377E7-EBFE-434E-AE49-6B2EA5E51DD3}"));
    EXPECT_EQ(rows[1].progid, QStringLiteral("NvsoftPosServer.NVPosPooler"));
    EXPECT_EQ(rows[1].clsid, QStringLiteral("{89CC4073-3D56-46C7-96F1-668FD9FB37C8}"));
    EXPECT_EQ(rows[2].progid, QStringLiteral("NvsoftDataServer.NvDataPooler"));
    EXPECT_EQ(rows[2].clsid, QStringLiteral("{B1F0D66C-C1E7-4412-8ECD-CD100B81B10E}"));
    EXPECT_EQ(rows[2].executable, kData);
}

TEST(CheckCentre, ProbeResultsTable)
{
    struct Case
    {
        const char* name;
        QMap<QString, ProbeResult::Outcome> outcome;
        bool relayRuns;
        QStringList probes;
        QStringList calls;
    };
    const auto down = ProbeResult::Unreachable;
    const auto relayDown = ProbeResult::RelayDown;
    Centre names; // for the start switch
    const QList<Case> cases = {
        {"all reached", {}, true, {kMis, kPos, kData}, {}},
        {"store unreachable",
         {{kPos, down}},
         true,
         {kMis, kPos, kData},
         {QStringLiteral("kill ") + kPos, names.start(kPos)}},
        {"all unreachable",
         {{kMis, down}, {kPos, down}, {kData, down}},
         true,
         {kMis, kPos, kData},
         {QStringLiteral("kill ") + kMis, names.start(kMis), QStringLiteral("kill ") + kPos,
          names.start(kPos), QStringLiteral("kill ") + kData, names.start(kData)}},
        {"relay down, not running",
         {{kMis, relayDown}},
         false,
         {kMis},
         {QStringLiteral("start NvSocket.exe")}},
        {"relay down, still running", {{kMis, relayDown}}, true, {kMis}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Centre t;
        t.prober->outcome = c.outcome;
        if (c.relayRuns)
            t.runner->run(QStringLiteral("NvSocket.exe"));
        t.centre->TimerCheckTimer();
        EXPECT_EQ(t.prober->probes, c.probes);
        EXPECT_EQ(t.runner->calls, c.calls);
        EXPECT_TRUE(t.centre->TimerCheck.isActive());
    }
}

TEST(CheckCentre, RelayBackMeansServersProbedAgain)
{
    Centre t;
    t.prober->outcome = {{kMis, ProbeResult::RelayDown}};
    t.centre->TimerCheckTimer();
    t.centre->TimerCheckTimer();
    EXPECT_EQ(t.operLog().count("refuses connections"), 1) << t.operLog().constData();
    t.prober->outcome.clear();
    t.prober->probes.clear();
    t.centre->TimerCheckTimer();
    EXPECT_EQ(t.prober->probes, (QStringList{kMis, kPos, kData}));
    EXPECT_EQ(t.operLog().count("accepts connections again"), 1);
}

TEST(CheckCentre, LogsWhenUnreachableAndWhenBackOnly)
{
    Centre t(120000, 15000);
    t.prober->outcome = {{kPos, ProbeResult::Unreachable}};
    t.centre->TimerCheckTimer();
    t.centre->TimerCheckTimer();
    t.prober->outcome.clear();
    t.centre->TimerCheckTimer();
    t.centre->TimerCheckTimer();
    const QByteArray log = t.operLog();
    EXPECT_EQ(log.count("not reached"), 1) << log.constData();
    EXPECT_EQ(log.count("answers again"), 1) << log.constData();
    EXPECT_EQ(t.runner->starts().size(), 1); // the second pass leaves the restarted copy to come up
}

// A failed probe is one line of the program's log, the first one included (it used to be said twice:
// once plain, once for the operation log).
TEST(CheckCentre, EachFailedProbeIsOneLogLine)
{
    Centre t(120000, 15000);
    nv::test::LogLines log;
    t.prober->outcome = {{kPos, ProbeResult::Unreachable}};
    t.centre->TimerCheckTimer();
    const QStringList first = log.matching(QStringLiteral("not reached"));
    ASSERT_EQ(first.size(), 1) << first.join('\n').toStdString();
    EXPECT_TRUE(
        first[0].contains(QStringLiteral("connection refused; restarting it: no copy ran, started pid 1000")))
        << first[0].toStdString();
    EXPECT_EQ(t.operLog().count("not reached"), 1);
    t.centre->TimerCheckTimer(); // still failing, the restarted copy is still starting
    EXPECT_EQ(log.matching(QStringLiteral("not reached")).size(), 2);
    EXPECT_EQ(log.matching(QStringLiteral("still starting")).size(), 1);
    EXPECT_EQ(t.operLog().count("not reached"), 1);
}

TEST(CheckCentre, FirstPassComesAfterOneInterval)
{
    Centre t(300);
    int passes = 0;
    QObject::connect(t.centre.get(), &CheckCentre::passFinished, [&] { ++passes; });
    QElapsedTimer clock;
    clock.start();
    t.centre->start();
    EXPECT_TRUE(waitFor([&] { return t.centre->TimerCheck.isActive(); }, 1000));
    EXPECT_TRUE(t.prober->probes.isEmpty());
    ASSERT_TRUE(waitFor([&] { return passes == 1; }, 5000));
    EXPECT_GE(clock.elapsed(), 250); // timers may fire a little early
}

TEST(CheckCentre, SlowProbesNeverOverlapPasses)
{
    Centre t(5);
    t.prober->delayMs = 30;
    int passes = 0;
    QObject::connect(t.centre.get(), &CheckCentre::passFinished, [&] { ++passes; });
    t.centre->start();
    ASSERT_TRUE(waitFor([&] { return passes >= 3; }, 10000));
    EXPECT_EQ(t.prober->overlaps, 0);
    EXPECT_EQ(t.prober->probes.size() % 3, 0);
}

TEST(CheckCentre, RestartedServerIsGivenTimeToComeUp)
{
    Centre t(200, 15000);
    t.prober->outcome = {{kPos, ProbeResult::Unreachable}};
    t.centre->TimerCheckTimer();
    t.centre->TimerCheckTimer(); // still starting: its process runs
    EXPECT_EQ(t.runner->calls, (QStringList{QStringLiteral("kill ") + kPos, t.start(kPos)}));
    t.runner->procs.remove(kPos); // it ended: started again at once
    t.centre->TimerCheckTimer();
    EXPECT_EQ(t.runner->starts(), (QStringList{t.start(kPos), t.start(kPos)}));
}

TEST(CheckCentre, WithoutAGraceTimeEveryPassJudgesAgain)
{
    // The program's setting: the next pass, an interval later, kills and starts a server that still
    // does not answer, whether or not its process runs.
    Centre t;
    t.prober->outcome = {{kPos, ProbeResult::Unreachable}};
    t.centre->TimerCheckTimer();
    t.centre->TimerCheckTimer();
    EXPECT_EQ(t.runner->calls, (QStringList{QStringLiteral("kill ") + kPos, t.start(kPos),
                                            QStringLiteral("kill ") + kPos, t.start(kPos)}));
    // Every restart is in the operation log, with the pid it killed and the one it started.
    const QByteArray log = t.operLog();
    EXPECT_EQ(log.count("restarting it"), 2) << log.constData();
    EXPECT_TRUE(log.contains("restarting it: killed pid 1000, started pid 1001")) << log.constData();
}

// A probe the relay turns away (past its connection caps) while the server answers at its endpoint:
// nothing is killed, and it is said once until the probes get through again.
TEST(CheckCentre, RelayThatTurnsProbesAwayKillsNothing)
{
    Centre t;
    for (const QString& exe : {kMis, kPos, kData})
        t.runner->run(exe);
    t.prober->outcome = {
        {kMis, ProbeResult::TurnedAway}, {kPos, ProbeResult::TurnedAway}, {kData, ProbeResult::TurnedAway}};
    for (int i = 0; i < 3; ++i)
        t.centre->TimerCheckTimer();
    EXPECT_TRUE(t.runner->calls.isEmpty()) << t.runner->calls.join(',').toStdString();
    EXPECT_EQ(t.operLog().count("turns the probes away"), 1) << t.operLog().constData();
    t.prober->outcome.clear();
    t.centre->TimerCheckTimer();
    t.centre->TimerCheckTimer();
    EXPECT_EQ(t.operLog().count("get through the relay"), 1) << t.operLog().constData();
    EXPECT_TRUE(t.runner->calls.isEmpty());
}

// A relay that stays down is a line of the log at every pass, and an operation-log entry at the first
// pass and then once every RelayDownReportMs, never once for ever.
TEST(CheckCentre, RelayDownIsSaidAgainAtItsRate)
{
    Centre t(120000, 0, true);
    t.runner->run(QStringLiteral("NvSocket.exe"));
    t.prober->outcome = {{kMis, ProbeResult::RelayDown}};
    nv::test::LogLines log;
    const int passesPerReport = static_cast<int>(CheckCentre::RelayDownReportMs / 120000);
    for (int i = 0; i < 2 * passesPerReport + 1; ++i) {
        t.centre->TimerCheckTimer();
        t.clock->current = t.clock->current.addMSecs(120000);
    }
    EXPECT_EQ(log.matching(QStringLiteral("refuses connections")).size(), 2 * passesPerReport + 1);
    const QByteArray oper = t.operLog();
    EXPECT_EQ(oper.count("refuses connections"), 3) << oper.constData();
    EXPECT_TRUE(
        oper.contains(QByteArray(QByteArray::number(passesPerReport) + " passes since it was last said")))
        << oper.constData();
}

// A process of the relay's name from another folder or user does not serve these servers: the
// folder's own relay is started, and the other one named.
TEST(CheckCentre, RelayOfAnotherFolderDoesNotCount)
{
    Centre t;
    t.prober->outcome = {{kMis, ProbeResult::RelayDown}};
    t.runner->elsewhere[QStringLiteral("NvSocket.exe")] = {
        RunningCopy{4242, QStringLiteral("/srv/other-shop/NvSocket"), false, 3600000}};
    t.centre->TimerCheckTimer();
    EXPECT_EQ(t.runner->calls, QStringList{QStringLiteral("start NvSocket.exe")});
    EXPECT_TRUE(t.operLog().contains("pid 4242 (/srv/other-shop/NvSocket)")) << t.operLog().constData();
}

// A server the console has just started (its daily restart, a button) gets the grace the pass gives
// its own restarts; one that has run for long is restarted.
TEST(CheckCentre, ServerJustStartedByTheConsoleIsLeftToComeUp)
{
    struct Case
    {
        const char* name;
        qint64 ageMs;
        bool restarted;
    };
    for (const Case& c : {Case{"started 2 s ago", 2000, false}, Case{"started 59 s ago", 59000, false},
                          Case{"runs for an hour", 3600000, true}}) {
        SCOPED_TRACE(c.name);
        Centre t(120000, 60000, true);
        t.runner->run(kPos);
        t.runner->ages[t.runner->procs[kPos].first()] = c.ageMs;
        t.prober->outcome = {{kPos, ProbeResult::Unreachable}};
        t.centre->TimerCheckTimer();
        EXPECT_EQ(!t.runner->starts().isEmpty(), c.restarted) << t.runner->calls.join(',').toStdString();
    }
}

TEST(CheckCentre, RelayIsProbedWhereItListens)
{
    struct Case
    {
        QString address;
        QString host;
    };
    const QList<Case> cases = {{QString(), QStringLiteral("127.0.0.1")},
                               {QStringLiteral("0.0.0.0"), QStringLiteral("127.0.0.1")},
                               {QStringLiteral(" 0.0.0.0 "), QStringLiteral("127.0.0.1")},
                               {QStringLiteral("::"), QStringLiteral("127.0.0.1")},
                               {QStringLiteral("192.168.1.5"), QStringLiteral("192.168.1.5")},
                               {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.2")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(CheckCentre::probeHost(c.address), c.host);
    }
    TempAppDir dir;
    dir.writeFile(QStringLiteral("Sys.ini"), "[NvSocket]\r\nPort=9001\r\nAddress=192.168.1.5\r\n");
    const CheckCentre::Settings settings = CheckCentre::loadSettings(QStringLiteral("_x"));
    EXPECT_EQ(settings.host, QStringLiteral("192.168.1.5"));
    EXPECT_EQ(settings.port, 9001);
    EXPECT_EQ(settings.relayExe, QStringLiteral("NvSocket_x.exe"));
    EXPECT_GT(settings.startGraceMs, 0);
}

// A server the operator stopped by hand in the console is left stopped: not probed, killed nor
// started, until the console's start ends the stop; a relay stopped by hand is not started either.
TEST(CheckCentre, LeavesWhatTheOperatorStoppedByHand)
{
    Centre c;
    c.prober->outcome[kPos] = ProbeResult::Unreachable;
    nv::console::StoppedByHand::mark(kPos, QStringLiteral("button"));
    c.centre->TimerCheckTimer();
    c.centre->TimerCheckTimer();
    EXPECT_EQ(c.prober->probes, (QStringList{kMis, kData, kMis, kData}));
    EXPECT_TRUE(c.runner->calls.isEmpty()) << c.runner->calls.join(',').toStdString();
    EXPECT_EQ(c.operLog().count("stopped by hand"), 1) << c.operLog().constData();

    // Started again in the console: checked, and restarted when it does not answer.
    ASSERT_TRUE(nv::console::StoppedByHand::clear(kPos));
    c.centre->TimerCheckTimer();
    EXPECT_EQ(c.runner->starts(), QStringList{c.start(kPos)});

    // The relay stopped by hand: nothing is started, the servers are not blamed.
    c.runner->calls.clear();
    nv::console::StoppedByHand::mark(QStringLiteral("NvSocket.exe"), QStringLiteral("button"));
    c.prober->outcome[kMis] = ProbeResult::RelayDown;
    c.centre->TimerCheckTimer();
    EXPECT_TRUE(c.runner->calls.isEmpty()) << c.runner->calls.join(',').toStdString();
}
