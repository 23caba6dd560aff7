// Starting, stopping and watching the managed programs with a fake runner: the status refresh and
// its automatic restart, starts that cannot happen, the daily restart, the shutdown and the stop of
// everything at the end.
#include "console/ConsoleCore.h"
#include "console/StoppedByHand.h"
#include "foundation/core/StartSwitch.h"
#include "tests/console/ConsoleFakes.h"
#include "tests/support/LogLines.h"
#include "tests/support/TempAppDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace nv::console;
using namespace nv::console::test;
using nv::test::TempAppDir;

namespace {

const QString kIp = QStringLiteral("NvIpServer.exe");
const QString kPos = QStringLiteral("NvsoftPosServer.exe");
const QString kMis = QStringLiteral("NvsoftMisServer.exe");
const QString kData = QStringLiteral("NvsoftDataServer.exe");
const QString kTrans = QStringLiteral("NvsoftTransSrv.exe");
const QString kSocket = QStringLiteral("NvSocket.exe");
const QString kCheck = QStringLiteral("NvCheckServer.exe");
const QString kConsole = QStringLiteral("NVSOFTServer.exe");

struct Console
{
    TempAppDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    FakeView view;
    std::unique_ptr<ConsoleCore> core;

    explicit Console(const QByteArray& ini = QByteArray())
    {
        nv::BuildStartSwitch();
        dir.writeFile(QStringLiteral("sys.ini"), ini);
        dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), QByteArray());
        core = std::make_unique<ConsoleCore>(view, clock, runner);
        core->FormCreate();
        core->TimerFrm.stop();
        core->systemPage().setCBIsCheckStart(true);
    }
    QString sw() const { return QStringLiteral("/") + nv::StartSwitch(); }
    QString start(const QString& name) const
    {
        return QStringLiteral("start ") + name + QLatin1Char(' ') + sw();
    }
    QByteArray operLog() const { return dir.readFile(QStringLiteral("Log/Oper_Log.txt")); }
};

} // namespace

TEST(ConsolePrograms, HiddenWindowRefreshDoesNothing)
{
    Console c;
    c.runner->run(kIp);
    c.core->TimerStateTimer();
    EXPECT_EQ(c.runner->lookups, 0);
    EXPECT_TRUE(c.runner->calls.isEmpty());
    EXPECT_EQ(c.view.statusChanges, 0);
    EXPECT_EQ(c.core->status().pnlIpState, ConsoleCore::kStopped);
}

TEST(ConsolePrograms, ShownWindowRestartsStoppedDataServersOnly)
{
    Console c;
    c.view.showing = true;
    c.runner->run(kMis);
    c.runner->run(kData);
    c.core->TimerStateTimer();
    // The IP server and the relay are stopped too, but only the store server is restarted.
    EXPECT_EQ(c.runner->starts(), QStringList{c.start(kPos)});
    EXPECT_EQ(c.core->status().PnlPosData, ConsoleCore::kRunning);
    EXPECT_EQ(c.core->status().pnlIpState, ConsoleCore::kStopped);
    EXPECT_EQ(c.core->status().RzPanel5, QStringLiteral("端口映射停止"));
}

TEST(ConsolePrograms, AutomaticRestartOffLeavesServersStopped)
{
    Console c;
    c.view.showing = true;
    c.core->systemPage().setCBIsCheckStart(false);
    c.core->TimerStateTimer();
    EXPECT_TRUE(c.runner->starts().isEmpty());
    EXPECT_EQ(c.view.statusChanges, 1);
}

TEST(ConsolePrograms, MissingExecutableIsTriedOncePerRefresh)
{
    Console c;
    c.view.showing = true;
    c.runner->run(kMis);
    c.runner->run(kData);
    c.runner->missing.insert(kPos);
    c.core->TimerStateTimer();
    EXPECT_EQ(c.runner->starts(), QStringList{c.start(kPos)});
    c.core->TimerStateTimer();
    EXPECT_EQ(c.runner->starts(), (QStringList{c.start(kPos), c.start(kPos)}));
    // Logged once, not at every refresh.
    EXPECT_EQ(c.operLog().count("cannot start NvsoftPosServer.exe"), 1) << c.operLog().constData();
}

TEST(ConsolePrograms, CopyThatWillNotEndIsNotStartedAgain)
{
    Console c;
    c.runner->run(kPos); // pid 1000
    c.runner->stubborn.insert(kPos);
    c.core->BtnStartPosClick();
    EXPECT_TRUE(c.runner->starts().isEmpty());
    EXPECT_TRUE(c.runner->calls.contains(QStringLiteral("kill ") + kPos));
    EXPECT_TRUE(c.operLog().contains("pid 1000")) << c.operLog().constData();
}

TEST(ConsolePrograms, StartReplacesRunningCopyThenWaitsAndRefreshes)
{
    Console c;
    c.view.showing = true;
    for (const QString& name : {kPos, kMis, kData})
        c.runner->run(name);
    c.core->BtnStartPosClick();
    EXPECT_EQ(c.runner->calls, (QStringList{QStringLiteral("kill ") + kPos, c.start(kPos)}));
    EXPECT_EQ(c.clock->sleeps, QList<int>{1000});
    EXPECT_EQ(c.view.statusChanges, 1);
}

// A start's own kill is a line like any other stop, naming the pid it ended; every line carries the
// console's own pid, so that two consoles can be told apart.
TEST(ConsolePrograms, StartSaysWhichCopyItKilled)
{
    Console c;
    nv::test::LogLines log;
    c.runner->run(kPos); // pid 1000
    c.core->BtnStartPosClick();
    const QStringList stopped = log.matching(QStringLiteral("stopped ") + kPos);
    ASSERT_EQ(stopped.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(stopped[0].contains(QStringLiteral("pid 1000"))) << stopped[0].toStdString();
    const QString self = QStringLiteral("[%1]: ").arg(QCoreApplication::applicationPid());
    EXPECT_TRUE(stopped[0].contains(self)) << stopped[0].toStdString();
    EXPECT_TRUE(log.matching(QStringLiteral("started ") + kPos).value(0).contains(self));
}

TEST(ConsolePrograms, RelayStartsOnlyWhenNotRunning)
{
    Console c;
    c.core->RzBitBtn2Click();
    EXPECT_EQ(c.runner->calls, QStringList{QStringLiteral("start ") + kSocket});
    c.core->RzBitBtn2Click();
    EXPECT_EQ(c.runner->calls.size(), 1);
    c.core->RzBitBtn3Click();
    EXPECT_EQ(c.runner->calls.last(), QStringLiteral("kill ") + kSocket);
}

TEST(ConsolePrograms, DailyRestartOrder)
{
    Console c("[system]\r\nIsCBReset=1\r\nTimeReset=3:59:59\r\n");
    for (const QString& name : {kIp, kPos, kMis, kData, kTrans, kSocket, kCheck})
        c.runner->run(name);
    EXPECT_TRUE(c.core->TimerReset.isActive());
    c.clock->current = QDateTime(QDate(2026, 3, 2), QTime(3, 59, 58));
    c.core->TimerResetTimer();
    EXPECT_TRUE(c.runner->calls.isEmpty());
    c.clock->current = QDateTime(QDate(2026, 3, 2), QTime(3, 59, 59));
    c.core->TimerResetTimer();
    EXPECT_EQ(c.runner->starts(), (QStringList{c.start(kIp), c.start(kData), c.start(kPos), c.start(kMis),
                                               c.start(kIp), QStringLiteral("start ") + kTrans}));
    EXPECT_FALSE(c.runner->calls.contains(QStringLiteral("kill ") + kCheck));
    EXPECT_FALSE(c.runner->calls.contains(QStringLiteral("kill ") + kSocket));
}

TEST(ConsolePrograms, BoxesActAtOnceOrAtTheNextStart)
{
    Console c;
    EXPECT_FALSE(c.core->TimerClose.isActive());
    c.core->systemPage().setCBIsClose(true);
    EXPECT_TRUE(c.core->TimerClose.isActive());
    c.core->systemPage().setCBIsClose(false);
    EXPECT_FALSE(c.core->TimerClose.isActive());

    // The daily restart is on by default; clearing its box takes effect at the next start.
    EXPECT_TRUE(c.core->TimerReset.isActive());
    c.core->systemPage().setCBReset(false);
    EXPECT_TRUE(c.core->TimerReset.isActive());
    EXPECT_TRUE(c.dir.readFile(QStringLiteral("sys.ini")).contains("IsCBReset=0"));
    FakeView view;
    ConsoleCore next(view, c.clock, c.runner);
    next.FormCreate();
    EXPECT_FALSE(next.TimerReset.isActive());
}

TEST(ConsolePrograms, ShutdownAtCloseTime)
{
    Console c("[system]\r\nIsClose=1\r\nCloseTime=22:30:00\r\n");
    ScopedEnv env("NVSOFT_SYSTEM_CONTROL", "dry-run:" + c.dir.file(QStringLiteral("sc.log")).toLocal8Bit());
    for (const QString& name : {kIp, kPos, kMis, kData, kTrans, kSocket, kCheck})
        c.runner->run(name);
    c.clock->current = QDateTime(QDate(2026, 3, 2), QTime(22, 29, 59));
    c.core->TimerCloseTimer();
    EXPECT_FALSE(c.view.quitCode.has_value());
    c.clock->current = QDateTime(QDate(2026, 3, 2), QTime(22, 30, 1)); // a late tick still counts
    c.core->TimerCloseTimer();
    c.core->TimerCloseTimer();
    // The check centre goes first, so it cannot start a server again; then the servers in the
    // shutdown's order. The relay stays.
    EXPECT_EQ(c.runner->calls,
              (QStringList{QStringLiteral("kill ") + kCheck, QStringLiteral("kill ") + kPos,
                           QStringLiteral("kill ") + kMis, QStringLiteral("kill ") + kIp,
                           QStringLiteral("kill ") + kTrans, QStringLiteral("kill ") + kData}));
    EXPECT_EQ(c.dir.readFile(QStringLiteral("sc.log")), QByteArray("poweroff\n"));
    ASSERT_TRUE(c.view.quitCode.has_value());
    EXPECT_EQ(*c.view.quitCode, 0);
    // The end of the console after the shutdown stops nothing more.
    c.core->FormDestroy();
    EXPECT_EQ(c.runner->calls.size(), 6);
}

TEST(ConsolePrograms, StopAllServersKeepsTheRelay)
{
    Console c;
    for (const QString& name : {kIp, kPos, kMis, kData, kTrans, kSocket, kCheck, kConsole})
        c.runner->run(name);
    c.core->endSession(QStringLiteral("SIGTERM"));
    const QStringList pass{QStringLiteral("kill ") + kIp,     QStringLiteral("kill ") + kPos,
                           QStringLiteral("kill ") + kMis,    QStringLiteral("kill ") + kData,
                           QStringLiteral("kill ") + kTrans,  QStringLiteral("kill ") + kCheck,
                           QStringLiteral("kill ") + kConsole};
    EXPECT_EQ(c.runner->calls, QStringList{QStringLiteral("kill ") + kCheck} + pass + pass + pass);
    EXPECT_EQ(c.clock->sleeps, (QList<int>{300, 300}));
    EXPECT_FALSE(c.runner->procs.value(kSocket).isEmpty());
    ASSERT_TRUE(c.view.quitCode.has_value());
    EXPECT_EQ(*c.view.quitCode, 0);
    c.core->FormDestroy(); // already stopped: no second round
    EXPECT_EQ(c.runner->calls.size(), 22);
}

// "停止" is the operator's stop: no refresh, daily restart or check centre brings the server back
// until the operator starts it; the panel says it was stopped by hand.
TEST(ConsolePrograms, StopByHandHoldsUntilTheOperatorStarts)
{
    Console c("[system]\r\nIsCBReset=1\r\nTimeReset=3:59:59\r\n");
    c.core->systemPage().setCBIsCheckStart(true);
    c.view.showing = true;
    for (const QString& name : {kIp, kPos, kMis, kData})
        c.runner->run(name);

    c.core->BtnStopPosClick(); // "停止"
    c.core->TimerStateTimer();
    EXPECT_TRUE(c.runner->starts().isEmpty()) << c.runner->calls.join(',').toStdString();
    EXPECT_EQ(c.core->status().PnlPosData, ConsoleCore::kStoppedByHand);
    EXPECT_TRUE(QFile::exists(StoppedByHand::markerPath(kPos))); // what the check centre reads

    c.clock->current = QDateTime(QDate(2026, 3, 3), QTime(3, 59, 59));
    c.core->TimerResetTimer();
    EXPECT_FALSE(c.runner->starts().contains(c.start(kPos))) << c.runner->calls.join(',').toStdString();
    EXPECT_TRUE(c.runner->starts().contains(c.start(kMis)));

    c.runner->calls.clear();
    c.core->BtnStartPosClick(); // "启动"
    EXPECT_EQ(c.runner->starts(), QStringList{c.start(kPos)});
    EXPECT_FALSE(QFile::exists(StoppedByHand::markerPath(kPos)));
    EXPECT_EQ(c.core->status().PnlPosData, ConsoleCore::kRunning);
    // Watched again: killed from outside, it comes back at the next refresh.
    c.runner->calls.clear();
    c.runner->procs[kPos].clear();
    c.core->TimerStateTimer();
    EXPECT_EQ(c.runner->starts(), QStringList{c.start(kPos)});

    // The relay's stop button holds too, until its start button.
    c.runner->run(kSocket);
    c.core->RzBitBtn3Click();
    c.core->TimerStateTimer();
    EXPECT_EQ(c.core->status().RzPanel5, QStringLiteral("端口映射手动停止"));
    EXPECT_TRUE(StoppedByHand::isMarked(kSocket));
    c.core->RzBitBtn2Click();
    EXPECT_FALSE(StoppedByHand::isMarked(kSocket));
    EXPECT_EQ(c.runner->starts().last(), QStringLiteral("start ") + kSocket);
}

// The console's start starts every program again: a stop by hand of an earlier run ends.
TEST(ConsolePrograms, ConsoleStartEndsStopsByHand)
{
    Console c;
    StoppedByHand::mark(kData, QStringLiteral("button"));
    c.core->TimerFrmTimer();
    c.core->TimerStartServerTimer();
    EXPECT_FALSE(StoppedByHand::isMarked(kData));
    EXPECT_TRUE(c.runner->starts().contains(c.start(kData))) << c.runner->calls.join(',').toStdString();
    c.core->TimerState.stop();
    c.core->TimerStartServer.stop();
}

// A check centre killed from outside is noticed at the next status tick, window shown or not, and
// started again; its state is on the status page.
TEST(ConsolePrograms, CheckCentreIsWatchedAndStartedAgain)
{
    Console c;
    c.core->TimerStartServerTimer(); // the delayed step starts it
    ASSERT_EQ(c.runner->starts(), QStringList{c.start(kCheck)});
    c.core->TimerStateTimer();
    EXPECT_EQ(c.core->status().PnlCheckState, ConsoleCore::kRunning);

    c.runner->calls.clear();
    c.runner->procs[kCheck].clear(); // kill -9
    c.core->TimerStateTimer();
    EXPECT_EQ(c.runner->starts(), QStringList{c.start(kCheck)});
    EXPECT_EQ(c.core->status().PnlCheckState, ConsoleCore::kRunning);

    // With the automatic restart off it is shown stopped and left so.
    c.core->systemPage().setCBIsCheckStart(false);
    c.runner->calls.clear();
    c.runner->procs[kCheck].clear();
    c.core->TimerStateTimer();
    EXPECT_TRUE(c.runner->starts().isEmpty());
    EXPECT_EQ(c.core->status().PnlCheckState, ConsoleCore::kStopped);
}

// The IP server's name comes from "Sys.ini": its stop record stays a file of "run/" whatever it holds.
TEST(ConsolePrograms, StopByHandRecordStaysInTheRunFolder)
{
    TempAppDir dir;
    for (const QString& name : {QStringLiteral("../../evil.exe"), QStringLiteral(".."),
                                QStringLiteral("a\\..\\b"), QStringLiteral("NvIpServer.EXE")}) {
        StoppedByHand::mark(name, QStringLiteral("test"));
        const QFileInfo marker(StoppedByHand::markerPath(name));
        EXPECT_TRUE(marker.exists()) << name.toStdString();
        EXPECT_EQ(QFileInfo(marker.absolutePath()).canonicalFilePath(),
                  QFileInfo(dir.file(QStringLiteral("run"))).canonicalFilePath())
            << name.toStdString();
        EXPECT_TRUE(StoppedByHand::isMarked(name));
    }
    EXPECT_TRUE(StoppedByHand::isMarked(QStringLiteral("nvipserver"))); // names match as everywhere
    EXPECT_EQ(StoppedByHand::clearAll().size(), 4);
}
