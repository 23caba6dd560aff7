// The console's start-up: what "Sys.ini" holds decides which programs start, in which order, with
// which arguments, when the delayed step comes and what the system page shows.
#include "console/ConsoleCore.h"
#include "foundation/core/StartSwitch.h"
#include "tests/console/ConsoleFakes.h"
#include "tests/support/TempAppDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace nv::console;
using namespace nv::console::test;
using nv::test::TempAppDir;

namespace {

// Runs the whole start-up once, in its constructor, on a fresh temporary folder. The raw clock and
// runner pointers are taken before the shared pointers go to the core, so each test can still
// inspect the fakes afterwards.
struct Started
{
    TempAppDir dir;
    FakeClock* clock = nullptr;
    FakeRunner* runner = nullptr;
    FakeView view;
    std::unique_ptr<ConsoleCore> core;

    // A null `ini` leaves "sys.ini" unwritten, which is what `NoSettingsFile` needs. An empty but
    // non-null array, as in the "relay running" case, writes an empty file instead.
    explicit Started(const QByteArray& ini, const QStringList& running = {})
    {
        // `sw()` and the expected start lines are built from `nv::StartSwitch()`, so the switch is
        // built before anything reads it.
        nv::BuildStartSwitch();
        if (!ini.isNull())
            dir.writeFile(QStringLiteral("sys.ini"), ini);
        // Starts the operation log empty, so `operLog()` returns only what this start-up wrote.
        dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), QByteArray());
        auto c = std::make_shared<FakeClock>();
        auto r = std::make_shared<FakeRunner>();
        clock = c.get();
        runner = r.get();
        // Names are marked running before the core exists, so the start-up treats them as already
        // up. With "NvSocket.exe" running, its start is left out.
        for (const QString& name : running)
            runner->run(name);
        core = std::make_unique<ConsoleCore>(view, c, r);
        // Port 0 lets the system choose a free port, so the tests check that the listening port is
        // not the stored `SocketPort`.
        core->setControlPortNumber(0);
        // `FormCreate` and then one tick of the form timer carry out the start-up. That starts the
        // first two programs and arms `TimerStartServer` for the delayed step.
        core->FormCreate();
        core->TimerFrmTimer();
    }
    QString sw() const { return QStringLiteral("/") + nv::StartSwitch(); }
    // Lists the starts in the order expected. The first two take no switch, and the five servers
    // take `sw()`. Index 3 is the IP server's start, and `mid(0, 2)` is what runs before the
    // delayed step.
    QStringList allStarts() const
    {
        return {QStringLiteral("start NvsoftTransSrv.exe"),
                QStringLiteral("start NvSocket.exe"),
                QStringLiteral("start NvCheckServer.exe ") + sw(),
                QStringLiteral("start NvIpServer.exe ") + sw(),
                QStringLiteral("start NvsoftPosServer.exe ") + sw(),
                QStringLiteral("start NvsoftMisServer.exe ") + sw(),
                QStringLiteral("start NvsoftDataServer.exe ") + sw()};
    }
    QByteArray operLog() const { return dir.readFile(QStringLiteral("Log/Oper_Log.txt")); }
};

} // namespace

TEST(ConsoleStartup, NoSettingsFile)
{
    Started s(QByteArray{});
    EXPECT_TRUE(QFile::exists(s.dir.file(QStringLiteral("sys.ini"))));
    // Only the first two starts have run at this point.
    EXPECT_EQ(s.runner->starts(), s.allStarts().mid(0, 2)); // the delayed step waits for its timer
    EXPECT_TRUE(s.core->TimerStartServer.isActive());
    // With no delay configured, the delayed step is armed at 1 ms.
    EXPECT_EQ(s.core->TimerStartServer.interval(), 1);
    s.core->TimerStartServerTimer();
    EXPECT_EQ(s.runner->starts(), s.allStarts());
    // With no settings file, the control port is not opened.
    EXPECT_FALSE(s.core->SSServer().isListening());
    EXPECT_TRUE(s.core->systemPage().CBIsCheckStart());
    EXPECT_TRUE(s.core->TimerState.isActive());
    // "启用重开服务器(默认勾)": on unless the file says otherwise, as its caption says.
    EXPECT_TRUE(s.core->systemPage().CBReset());
    EXPECT_TRUE(s.core->TimerReset.isActive());
    EXPECT_FALSE(s.core->TimerClose.isActive());
    EXPECT_EQ(s.view.dataLoads, 1);
    EXPECT_EQ(s.view.ipLoads, 1);
    // Every start of a server waits a second; the others do not.
    EXPECT_EQ(s.clock->sleeps, (QList<int>{1000, 1000, 1000, 1000}));
    // Loading writes the values back in their stored form.
    const QByteArray ini = s.dir.readFile(QStringLiteral("sys.ini"));
    EXPECT_TRUE(ini.contains("CloseTime=23:59:59")) << ini.constData();
    EXPECT_TRUE(ini.contains("TimeReset=3:59:59")) << ini.constData();
    EXPECT_TRUE(ini.contains("IsCBReset=1")) << ini.constData();
}

TEST(ConsoleStartup, SettingsTable)
{
    // `delayMs` is the expected timer interval. A -1 in `expectedStarts` stands for `otherStart`
    // plus the switch. `SleepServerCount` counts minutes, so 2 gives 120000 ms and 5000 is held to
    // 1440 minutes (86,400,000 ms). Zero, negative or non-numeric counts, or `IsSleepServer` off,
    // give 1 ms.
    struct Case
    {
        const char* name;
        QByteArray ini;
        QStringList running;
        int delayMs;
        QList<int> expectedStarts; // indexes into allStarts(), after the delayed step
        QString otherStart;        // a start expected in place of the IP server's
    };
    const QList<Case> cases = {
        {"IsDataRun off", "[Ftp]\r\nIsDataRun=0\r\n", {}, 1, {0, 1, 2}, {}},
        {"delay 0",
         "[system]\r\nIsSleepServer=1\r\nSleepServerCount=0\r\n",
         {},
         1,
         {0, 1, 2, 3, 4, 5, 6},
         {}},
        {"delay -3",
         "[system]\r\nIsSleepServer=1\r\nSleepServerCount=-3\r\n",
         {},
         1,
         {0, 1, 2, 3, 4, 5, 6},
         {}},
        {"delay x",
         "[system]\r\nIsSleepServer=1\r\nSleepServerCount=x\r\n",
         {},
         1,
         {0, 1, 2, 3, 4, 5, 6},
         {}},
        {"delay over a day",
         "[system]\r\nIsSleepServer=1\r\nSleepServerCount=5000\r\n",
         {},
         1440 * 60000,
         {0, 1, 2, 3, 4, 5, 6},
         {}},
        {"delay off, count set", "[system]\r\nSleepServerCount=7\r\n", {}, 1, {0, 1, 2, 3, 4, 5, 6}, {}},
        {"relay running", "", {QStringLiteral("NvSocket.exe")}, 1, {0, 2, 3, 4, 5, 6}, {}},
        {"other IP server",
         "[Ftp]\r\nIPFileName=Other.exe\r\n",
         {},
         1,
         {0, 1, 2, -1, 4, 5, 6},
         QStringLiteral("start Other.exe ")},
    };
    // Each case builds its own `Started`, so no folder, fake or core carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Started s(c.ini, c.running);
        EXPECT_EQ(s.core->TimerStartServer.interval(), c.delayMs);
        s.core->TimerStartServerTimer();
        QStringList expected;
        for (const int i : c.expectedStarts)
            expected << (i < 0 ? c.otherStart + s.sw() : s.allStarts().at(i));
        EXPECT_EQ(s.runner->starts(), expected);
    }
}

// While the delay runs, `CBIsCheckStart` is held off in memory and the stored value is kept in
// `SavedCheckStart`. "sys.ini" keeps IsCheckStart=1 throughout, and the box comes back on once the
// delayed step has run.
TEST(ConsoleStartup, DelaySuspendsAutomaticRestartInMemoryOnly)
{
    Started s("[system]\r\nIsSleepServer=1\r\nSleepServerCount=2\r\nIsCheckStart=1\r\n");
    EXPECT_EQ(s.core->TimerStartServer.interval(), 120000);
    EXPECT_TRUE(s.core->TimerStartServer.isActive());
    EXPECT_FALSE(s.core->systemPage().CBIsCheckStart());
    EXPECT_TRUE(s.core->SavedCheckStart);
    EXPECT_EQ(s.runner->starts(), s.allStarts().mid(0, 2));
    // Shown during the delay, a refresh restarts nothing: the box is off.
    s.view.showing = true;
    // A state refresh while shown would restart missing programs only if the box were on. Since it
    // is held off, the list of starts is unchanged.
    s.core->TimerStateTimer();
    EXPECT_EQ(s.runner->starts(), s.allStarts().mid(0, 2));
    EXPECT_TRUE(s.dir.readFile(QStringLiteral("sys.ini")).contains("IsCheckStart=1"));
    s.view.showing = false;
    s.core->TimerStartServerTimer();
    EXPECT_FALSE(s.core->TimerStartServer.isActive());
    EXPECT_TRUE(s.core->systemPage().CBIsCheckStart());
    EXPECT_EQ(s.runner->starts(), s.allStarts());
    EXPECT_TRUE(s.dir.readFile(QStringLiteral("sys.ini")).contains("IsCheckStart=1"));
    EXPECT_FALSE(s.dir.readFile(QStringLiteral("sys.ini")).contains("IsCheckStart=0"));
}

TEST(ConsoleStartup, TimeThatIsNoTimeFallsBackAndLoadingGoesOn)
{
    // CloseTime=25:99 is not a valid time. It falls back to 23:59:59 and is logged with its key
    // and raw value, while the keys after it still load and arm their timers.
    Started s("[system]\r\nCloseTime=25:99\r\nIsCBReset=1\r\nTimeReset=1:02:03\r\nIsClose=1\r\n");
    EXPECT_EQ(s.core->systemPage().DateTime1(), QTime(23, 59, 59));
    EXPECT_EQ(s.core->systemPage().TimeReset(), QTime(1, 2, 3));
    EXPECT_TRUE(s.core->TimerReset.isActive());
    EXPECT_TRUE(s.core->TimerClose.isActive());
    const QByteArray log = s.operLog();
    EXPECT_TRUE(log.contains("CloseTime") && log.contains("25:99")) << log.constData();
}

TEST(ConsoleStartup, ControlPortListensWhenOn)
{
    Started s("[Ftp]\r\nIsReceiveMsg=1\r\n[system]\r\nSocketPort=1234\r\n");
    EXPECT_TRUE(s.core->SSServer().isListening());
    // The listener runs on the port set by `setControlPortNumber`. `SocketPort` only fills the
    // spin box.
    EXPECT_NE(s.core->SSServer().serverPort(), 1234);
    EXPECT_EQ(s.core->systemPage().SpinEdit2(), 1234);
    // Unticking the box closes the listener and writes IsReceiveMsg=0 at once.
    s.core->systemPage().setCBIsMsg(false);
    EXPECT_FALSE(s.core->SSServer().isListening());
    EXPECT_TRUE(s.dir.readFile(QStringLiteral("sys.ini")).contains("IsReceiveMsg=0"));
}
