// The console with real processes: sleeper copies stand for the managed programs under names unique
// to this run (a suffix on every name), so nothing else on the machine is touched. Two tests run the
// NVSOFTServer program itself, offscreen, and end it with SIGTERM; one stops a real data exchange
// server, which answers SIGTERM by leaving the registry clean.
#include "console/ConsoleCore.h"
#include "console/ProcessRunner.h"
#include "foundation/core/ProcessControl.h"
#include "foundation/core/StartSwitch.h"
#include "tests/console/ConsoleFakes.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/TempAppDir.h"

#include "foundation/core/IniFile.h"
#include "foundation/core/PassScramble.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>

#include <gtest/gtest.h>

#include <csignal>

using namespace nv::console;
using namespace nv::console::test;
using nv::test::TempAppDir;

namespace {

QString runSuffix()
{
    // Adding the test process id keeps every run's names unique; for example, pid 4321 gives
    // "_t4321".
    return QStringLiteral("_t%1").arg(QCoreApplication::applicationPid());
}

QString plain(const QString& exe)
{
    // Drops the last four characters of a managed program name to get the file name written on
    // disk.
    return exe.left(exe.size() - 4);
}

void copySleeper(const TempAppDir& dir, const QString& exeName)
{
    const QString target = dir.file(plain(exeName));
    // QFile::copy does not overwrite an existing file, so each name needs a fresh temporary
    // folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(NV_SLEEPER_PATH), target)) << target.toStdString();
    // Adds the owner's execute bit, in case the copy did not carry it over.
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
}

// Kills whatever copies a test leaves behind.
struct Cleanup
{
    QStringList names;
    // Repeats until no process of that name remains, because one kill by name may not end every
    // copy.
    ~Cleanup()
    {
        for (const QString& name : names)
            while (nv::ProcessExists(name))
                nv::KillProcessByName(name);
    }
};

struct RealConsole
{
    TempAppDir dir;
    ManagedPrograms programs = ManagedPrograms::withSuffix(runSuffix());
    FakeView view;
    Cleanup cleanup;
    std::unique_ptr<ConsoleCore> core;

    RealConsole()
    {
        // The start switch is built before anything compares a program's arguments with it.
        nv::BuildStartSwitch();
        // The settings file is written before the console is created.
        dir.writeFile(QStringLiteral("sys.ini"), "[system]\r\nIsCheckStart=1\r\n");
        for (const QString& name : {programs.pos, programs.mis, programs.data, programs.check,
                                    programs.socket, programs.trans, programs.ipDefault}) {
            copySleeper(dir, name);
            cleanup.names << name;
        }
        // The real system clock and ProcessRunner are used, so the console acts on the real
        // sleeper processes.
        core =
            std::make_unique<ConsoleCore>(view, Clock::system(), std::make_shared<ProcessRunner>(), programs);
        core->FormCreate();
        // Stopping the timer right after FormCreate means no status tick starts or restarts
        // programs behind the test's back.
        core->TimerFrm.stop();
    }
};

} // namespace

TEST(ConsoleProcesses, StartReplacesTheRunningCopy)
{
    RealConsole c;
    // The old copy is launched directly, outside the console, so the start below has a running
    // copy to replace.
    const qint64 old = nv::launchProgram(c.programs.pos);
    ASSERT_GT(old, 0);
    ASSERT_TRUE(nv::test::WaitUntil([&] { return nv::findProcesses(c.programs.pos).size() == 1; }));
    // Removes the old copy's .args file, so the wait below can only be satisfied by the new copy.
    QFile::remove(c.dir.file(plain(c.programs.pos) + QStringLiteral(".args")));

    c.core->BtnStartPosClick(); // "启动"

    // Checked straight after the click, so BtnStartPosClick must return with the old copy ended
    // and the new one started.
    const QList<pid_t> now = nv::findProcesses(c.programs.pos);
    ASSERT_EQ(now.size(), 1);
    EXPECT_NE(now.first(), old);
    EXPECT_FALSE(nv::findProcesses(c.programs.pos).contains(static_cast<pid_t>(old))); // gone (or a zombie)
    const QString args = c.dir.file(plain(c.programs.pos) + QStringLiteral(".args"));
    ASSERT_TRUE(nv::test::WaitUntil([&] { return QFile::exists(args); }));
    // The new copy must have received exactly one argument: the start switch with a leading slash.
    EXPECT_EQ(c.dir.readFile(plain(c.programs.pos) + QStringLiteral(".args")),
              ("/" + nv::StartSwitch() + "\n").toLocal8Bit());
}

TEST(ConsoleProcesses, StopAllServersLeavesTheRelay)
{
    RealConsole c;
    // All seven copies are launched directly, and each launch must return a positive id.
    for (const QString& name : {c.programs.pos, c.programs.mis, c.programs.data, c.programs.check,
                                c.programs.socket, c.programs.trans, c.programs.ipDefault})
        ASSERT_GT(nv::launchProgram(name), 0);
    // Waits on two of the copies before stopping.
    ASSERT_TRUE(nv::test::WaitUntil(
        [&] { return nv::ProcessExists(c.programs.ipDefault) && nv::ProcessExists(c.programs.trans); }));
    // The processes are checked straight after StopAllServers returns, without waiting.
    c.core->StopAllServers();
    for (const QString& name : {c.programs.pos, c.programs.mis, c.programs.data, c.programs.check,
                                c.programs.trans, c.programs.ipDefault})
        EXPECT_FALSE(nv::ProcessExists(name)) << name.toStdString();
    // The socket relay is the one program left running.
    EXPECT_TRUE(nv::ProcessExists(c.programs.socket));
}

TEST(ConsoleProcesses, ConsoleProgramEndsOnSigtermLeavingTheRelay)
{
    TempAppDir dir;
    // The extra "p" keeps this test's names apart from those of the RealConsole tests in the same
    // run.
    const QString suffix = runSuffix() + QStringLiteral("p");
    const ManagedPrograms programs = ManagedPrograms::withSuffix(suffix);
    Cleanup cleanup;
    for (const QString& name : {programs.pos, programs.mis, programs.data, programs.check, programs.socket,
                                programs.trans, programs.ipDefault}) {
        copySleeper(dir, name);
        cleanup.names << name;
    }
    // The console program is added to the cleanup too, so it is killed if it outlives the test.
    cleanup.names << programs.console;
    // Copies the real console program under the suffixed name, into the temporary folder.
    dir.copyProgram(QStringLiteral("NVSOFTServer"), plain(programs.console));
    // An empty operation log is created so it can be read back in failure messages.
    dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), QByteArray());

    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The environment points the console at the temporary folder and this run's suffix, runs it
    // offscreen, and sets system control to dry-run with a log file in the same folder.
    env.insert(QStringLiteral("NVSOFT_APPDIR"), dir.path());
    env.insert(QStringLiteral("NVSOFT_PROGRAM_SUFFIX"), suffix);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("NVSOFT_SYSTEM_CONTROL"),
               QStringLiteral("dry-run:") + dir.file(QStringLiteral("sc.log")));
    console.setProcessEnvironment(env);
    console.setWorkingDirectory(dir.path());
    console.start(dir.file(plain(programs.console)), {});
    ASSERT_TRUE(console.waitForStarted(5000));
    // Offscreen there is no tray: the console runs on and starts everything.
    ASSERT_TRUE(nv::test::WaitUntil(
        [&] {
            return nv::ProcessExists(programs.data) && nv::ProcessExists(programs.socket) &&
                   nv::ProcessExists(programs.check);
        },
        20000))
        << console.readAllStandardError().constData();
    // The console must still be running after it has started the programs.
    EXPECT_EQ(console.state(), QProcess::Running);

    // A check centre killed with kill -9 is noticed at the next status tick and started again.
    const QList<pid_t> check = nv::findProcesses(programs.check);
    // Exactly one check copy must exist, so its pid identifies the copy to kill.
    ASSERT_EQ(check.size(), 1);
    ::kill(check.first(), SIGKILL);
    // Passes once a single check copy with a different pid exists, waiting up to 10 s. On failure
    // it prints the operation log.
    ASSERT_TRUE(nv::test::WaitUntil(
        [&] {
            const QList<pid_t> now = nv::findProcesses(programs.check);
            return now.size() == 1 && now.first() != check.first();
        },
        10000))
        << dir.readFile(QStringLiteral("Log/Oper_Log.txt")).constData();

    ::kill(static_cast<pid_t>(console.processId()), SIGTERM);
    ASSERT_TRUE(console.waitForFinished(10000));
    // A normal exit with code 0 shows that SIGTERM led to an orderly shutdown rather than a crash.
    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console.exitCode(), 0);
    for (const QString& name :
         {programs.pos, programs.mis, programs.data, programs.check, programs.trans, programs.ipDefault})
        EXPECT_FALSE(nv::ProcessExists(name)) << name.toStdString();
    // The relay survives the console's shutdown as well.
    EXPECT_TRUE(nv::ProcessExists(programs.socket));
    // Each was asked to end, not killed outright.
    for (const QString& name : {programs.pos, programs.mis, programs.data, programs.trans})
        EXPECT_TRUE(QFile::exists(dir.file(plain(name) + QStringLiteral(".term")))) << name.toStdString();
    // The console reports on stderr that it received SIGTERM.
    EXPECT_TRUE(console.readAllStandardError().contains("SIGTERM"));
}

TEST(ConsoleProcesses, ConsoleProgramEndsWithAMessageWhenItsSettingsFileCannotBeMade)
{
    // The programs' folder given is a plain file: "Sys.ini" cannot be made in it.
    TempAppDir dir;
    // The "f" suffix keeps this program's name apart from the other tests'.
    const QString name = QStringLiteral("NVSOFTServer") + runSuffix() + QStringLiteral("f");
    dir.copyProgram(QStringLiteral("NVSOFTServer"), name);
    dir.writeFile(QStringLiteral("not-a-folder"), "x");
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The programs' folder points at the plain file written above.
    env.insert(QStringLiteral("NVSOFT_APPDIR"), dir.file(QStringLiteral("not-a-folder")));
    env.insert(QStringLiteral("NVSOFT_PROGRAM_SUFFIX"), runSuffix() + QStringLiteral("f"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("NVSOFT_SYSTEM_CONTROL"),
               QStringLiteral("dry-run:") + dir.file(QStringLiteral("sc.log")));
    console.setProcessEnvironment(env);
    console.start(dir.file(name), {});
    // There is no waitForStarted: the program is expected to end on its own within 10 s.
    ASSERT_TRUE(console.waitForFinished(10000));
    const QByteArray err = console.readAllStandardError();
    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit) << err.constData();
    // The program must exit with code 1, with a message on stderr naming the path it could not
    // use.
    EXPECT_EQ(console.exitCode(), 1) << err.constData();
    EXPECT_TRUE(err.contains("cannot start") && err.contains("not-a-folder")) << err.constData();
}

// The console's stop asks a server to end: the data exchange server then takes its endpoint and
// hand-off socket out of the registry, which a kill would leave behind for the relay to stumble on.
TEST(ConsoleProcesses, StopLetsTheServerTakeItsEndpointOutOfTheRegistry)
{
    TempAppDir dir;
    const ManagedPrograms programs = ManagedPrograms::withSuffix(runSuffix() + QStringLiteral("e"));
    // Only the data program is run here, so it is the only name to clean up.
    Cleanup cleanup{{programs.data}};
    nv::BuildStartSwitch();
    dir.copyProgram(QStringLiteral("NvsoftDataServer"), plain(programs.data));
    // Uses a SQLite database, with the password stored in its encoded form as EncodePass gives it.
    dir.writeFile(QStringLiteral("Sys.ini"), QStringLiteral("[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\n")
                                                 .arg(nv::EncodePass(QStringLiteral("pw")))
                                                 .toUtf8());
    QDir().mkpath(dir.file(QStringLiteral("Data")));
    {
        // Opening the database creates an empty Master.db. The block ends the connection handle
        // before removeDatabase, which Qt needs to drop the connection cleanly.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("stop"));
        db.setDatabaseName(dir.file(QStringLiteral("Data/Master.db")));
        ASSERT_TRUE(db.open());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("stop"));
    dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), QByteArray());
    FakeView view;
    // With FakeClock, any wait inside the console advances the fake time instead of sleeping.
    ConsoleCore core(view, std::make_shared<FakeClock>(), std::make_shared<ProcessRunner>(), programs);
    core.FormCreate();
    core.TimerFrm.stop();
    // Rereads Registry.ini on each call and returns "<missing>" when the value under that CLSID
    // section is absent.
    const auto registry = [&](const char* name) {
        return nv::IniFile(dir.file(QStringLiteral("Registry.ini")))
            .readString(QStringLiteral("HKEY_CLASSES_ROOT\\CLSID\\{B1F0D66C-C1E7-4412-8ECD-CD100B81B10E}"),
                        QLatin1String(name), QStringLiteral("<missing>"));
    };

    core.BtnStartDataClick();
    // Passes once the server has written its Endpoint, waiting up to 20 s. On failure it prints
    // the operation log.
    ASSERT_TRUE(
        nv::test::WaitUntil([&] { return registry("Endpoint") != QStringLiteral("<missing>"); }, 20000))
        << dir.readFile(QStringLiteral("Log/Oper_Log.txt")).constData();
    core.BtnStopDataClick(); // "停止"

    // Checked straight after the stop returns.
    EXPECT_FALSE(nv::ProcessExists(programs.data));
    EXPECT_EQ(registry("Endpoint"), QStringLiteral("<missing>"));
    EXPECT_EQ(registry("Handoff"), QStringLiteral("<missing>"));
    // No SIGKILL in the log shows that the server ended on SIGTERM within the grace period.
    EXPECT_FALSE(dir.readFile(QStringLiteral("Log/Oper_Log.txt")).contains("SIGKILL"));
}

// A program that does not end on SIGTERM is killed once the grace is over, and the operation log says
// so, naming it.
TEST(ConsoleProcesses, ProgramThatIgnoresSigtermIsKilledAfterTheGraceAndLogged)
{
    TempAppDir dir;
    const ManagedPrograms programs = ManagedPrograms::withSuffix(runSuffix() + QStringLiteral("k"));
    Cleanup cleanup{{programs.pos}};
    copySleeper(dir, programs.pos);
    dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), QByteArray());
    {
        // The variable is set only inside this block, so only this launch inherits it.
        const ScopedEnv hangs("NV_SLEEPER_IGNORE_TERM", QByteArray("1"));
        ASSERT_GT(nv::launchProgram(programs.pos), 0);
    }
    // An .args file shows that the copy is up before it is stopped.
    ASSERT_TRUE(nv::test::WaitUntil([&] { return QFile::exists(dir.file(plain(programs.pos) + ".args")); }));

    // A grace of 300 ms, which the expected log text below quotes.
    ProcessRunner runner(300);
    // kill returns only after the copy is gone, so the check that follows needs no wait.
    runner.kill(programs.pos);
    EXPECT_FALSE(nv::ProcessExists(programs.pos));
    // The .term file shows that SIGTERM was delivered before the forced kill.
    EXPECT_TRUE(QFile::exists(dir.file(plain(programs.pos) + ".term")));
    const QByteArray log = dir.readFile(QStringLiteral("Log/Oper_Log.txt"));
    EXPECT_TRUE(log.contains(programs.pos.toUtf8()) && log.contains("did not end within 300 ms of SIGTERM") &&
                log.contains("SIGKILL"))
        << log.constData();
}
