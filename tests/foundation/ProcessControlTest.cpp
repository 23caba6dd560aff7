// Finding, killing and starting programs by name with a real helper process copied under the
// programs' names. Kill by name reaches every process of our user on the machine, so these tests
// use names unique to the run (the test process's id in them), which no demo, server or other test
// run on the machine can carry, and hold the "processes" resource lock.
#include "foundation/core/ProcessControl.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/StartSwitch.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempAppDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using nv::test::TempAppDir;

namespace {

// A program name no other run on the machine uses.
QString uniqueName(const char* base)
{
    return QString::fromUtf8(base) + QString::number(::getpid());
}

QString copySleeper(const TempAppDir& dir, const QString& asName)
{
    const QString target = dir.file(asName);
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(QStringLiteral(NV_SLEEPER_PATH), target)) << asName.toStdString();
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
    return target;
}

// Started as our own child, so it stays a zombie after it dies until we reap it.
pid_t spawnChild(const QString& path)
{
    const QByteArray native = path.toLocal8Bit();
    char* argv[] = {const_cast<char*>(native.constData()), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, native.constData(), nullptr, nullptr, argv, environ), 0);
    return pid;
}

bool waitFor(const std::function<bool()>& condition, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

bool isZombieOrGone(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.at(close + 2) == 'Z';
}

// Reaps the children a test started, also when it fails half-way.
struct Children
{
    QList<pid_t> pids;
    ~Children()
    {
        for (const pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

TEST(ProcessControl, NamesMatchIgnoringCaseAndExe)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool match;
    };
    const Case cases[] = {
        {"NvsoftDataServer", "nvsoftdataserver.EXE", true},
        {"NvsoftDataServer.exe", "NVSOFTDATASERVER", true},
        {"NvsoftDataServer", "NvsoftDataServe", false},
        {"NvsoftDataServer", "NvsoftDataServer.ex", false},
        {"快速关机.exe", "快速关机", true},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nv::exeNamesMatch(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.match)
            << c.a << " / " << c.b;
}

TEST(ProcessControl, FindsAndKillsOneCopyAtATimeAndZombiesAreGone)
{
    TempAppDir dir;
    // Longer than the kernel's 15-character short name, so a lookup by that name would miss it.
    const QString name = uniqueName("NvCoreTestDataServer");
    const QString program = copySleeper(dir, name);
    Children children;
    children.pids << spawnChild(program) << spawnChild(program);
    ASSERT_TRUE(waitFor([&] { return nv::findProcesses(name).size() == 2; }));

    EXPECT_TRUE(nv::ProcessExists(name.toLower() + ".EXE"));
    EXPECT_TRUE(nv::ProcessExists(name.toUpper()));
    EXPECT_FALSE(nv::ProcessExists(name.chopped(1)));

    nv::KillProcessByName(name + ".exe");
    // The kill waits for the end: exactly one copy is a zombie now, and zombies do not count.
    const int dead = isZombieOrGone(children.pids[0]) + isZombieOrGone(children.pids[1]);
    EXPECT_EQ(dead, 1);
    EXPECT_TRUE(nv::ProcessExists(name));
    EXPECT_EQ(nv::findProcesses(name).size(), 1);

    nv::KillProcessByName(name);
    EXPECT_TRUE(isZombieOrGone(children.pids[0]) && isZombieOrGone(children.pids[1]));
    EXPECT_FALSE(nv::ProcessExists(name));
    nv::KillProcessByName(name); // nothing left: does nothing
}

TEST(ProcessControl, StartsFromAppDirWithTheSwitchAndWithoutAShell)
{
    TempAppDir dir;
    nv::BuildStartSwitch();
    const QString server = uniqueName("NvCoreTestPosServer");
    const QString shutdown = uniqueName("核心测试关机");
    copySleeper(dir, server);
    copySleeper(dir, shutdown);

    const qint64 pid = nv::launchProgramWithSwitch(server + ".exe");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(dir.file(server + ".args")); }));
    EXPECT_EQ(dir.readFile(server + ".args"), ("/" + nv::StartSwitch() + "\n").toLocal8Bit());
    EXPECT_TRUE(nv::ProcessExists(server));

    // Arguments reach the program as they are: no shell splits or expands them.
    ASSERT_GT(nv::launchProgram(shutdown + ".exe", {"a b", "$HOME;touch x", "*"}), 0);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(dir.file(shutdown + ".args")); }));
    EXPECT_EQ(dir.readFile(shutdown + ".args"), QByteArray("a b\n$HOME;touch x\n*\n"));
    EXPECT_TRUE(nv::ProcessExists(shutdown + ".EXE"));

    nv::KillProcessByName(server);
    nv::KillProcessByName(shutdown);
    EXPECT_TRUE(waitFor([&] { return !nv::ProcessExists(server); }));
    EXPECT_TRUE(waitFor([&] { return !nv::ProcessExists(shutdown); }));
    for (const QString& bad : QStringList{QStringLiteral("NoSuchProgram"), "../" + server,
                                          QStringLiteral("/bin/true"), QStringLiteral("..\\x"), QString()})
        EXPECT_EQ(nv::launchProgram(bad), -1) << bad.toStdString();
}

TEST(ProcessControl, OneScanForSeveralNamesAndAKillThatPassesOverAPid)
{
    TempAppDir dir;
    const QString a = QStringLiteral("NvCoreTestScanA%1").arg(::getpid());
    const QString b = QStringLiteral("NvCoreTestScanB%1").arg(::getpid());
    const QString program = copySleeper(dir, a);
    Children children;
    children.pids << spawnChild(program) << spawnChild(program);
    ASSERT_TRUE(waitFor([&] { return nv::findProcesses(a).size() == 2; }));

    EXPECT_EQ(nv::runningPrograms({a + ".exe", b, a}), (QSet<QString>{a + ".exe", a}));
    EXPECT_TRUE(nv::runningPrograms({b}).isEmpty());
    EXPECT_EQ(nv::findProcesses(a, true).size(), 2);

    // The first copy is passed over: the second one is stopped.
    nv::KillProcessByName(a, children.pids[0]);
    EXPECT_FALSE(isZombieOrGone(children.pids[0]));
    EXPECT_TRUE(isZombieOrGone(children.pids[1]));
}

// What a watchdog reads of a process: its program file, its owner and how long it has run.
TEST(ProcessControl, DetailsGiveThePathTheOwnerAndTheAge)
{
    TempAppDir dir;
    const QString name = uniqueName("NvCoreTestRelay");
    const QString program = copySleeper(dir, name);
    Children children;
    children.pids << spawnChild(program);
    ASSERT_TRUE(waitFor([&] { return nv::processDetails(name).size() == 1; }));
    QThread::msleep(300);
    const nv::ProcessDetails details = nv::processDetails(name + ".exe").first();
    EXPECT_EQ(details.pid, children.pids[0]);
    EXPECT_EQ(details.executable, QFileInfo(program).canonicalFilePath());
    EXPECT_TRUE(details.ownUser);
    // Started a moment ago: at least the wait above (the kernel counts in ticks of 10 ms), well under
    // a minute.
    EXPECT_GE(details.ageMs, 250);
    EXPECT_LT(details.ageMs, 60000);
}

// A stop asks first: a program that ends on SIGTERM is never killed; one that ignores it is killed
// with SIGKILL once the grace is over, and the call says which it came to.
TEST(ProcessControl, StopAsksWithSigtermAndKillsOnlyAfterTheGrace)
{
    TempAppDir dir;
    const QString polite = uniqueName("NvCoreTestPolite");
    const QString stubborn = uniqueName("NvCoreTestStubborn");
    Children children;
    children.pids << spawnChild(copySleeper(dir, polite));
    {
        const nv::test::ScopedEnv ignore("NV_SLEEPER_IGNORE_TERM", QByteArray("1"));
        children.pids << spawnChild(copySleeper(dir, stubborn));
    }
    ASSERT_TRUE(waitFor([&] { return QFile::exists(dir.file(polite + ".args")); }));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(dir.file(stubborn + ".args")); }));

    QElapsedTimer timer;
    timer.start();
    nv::StopResult stop = nv::StopProcessByName(polite, 0, 3000);
    EXPECT_EQ(stop.outcome, nv::StopResult::Ended);
    EXPECT_EQ(stop.pid, children.pids[0]);
    EXPECT_LT(timer.elapsed(), 2500);
    EXPECT_TRUE(QFile::exists(dir.file(polite + ".term")));
    EXPECT_TRUE(isZombieOrGone(children.pids[0]));

    timer.restart();
    stop = nv::StopProcessByName(stubborn + ".exe", 0, 300);
    EXPECT_EQ(stop.outcome, nv::StopResult::Killed);
    EXPECT_EQ(stop.pid, children.pids[1]);
    EXPECT_GE(timer.elapsed(), 300);
    EXPECT_TRUE(QFile::exists(dir.file(stubborn + ".term"))); // it was asked first
    EXPECT_TRUE(isZombieOrGone(children.pids[1]));

    EXPECT_EQ(nv::StopProcessByName(stubborn, 0, 300).outcome, nv::StopResult::NothingToStop);
}
