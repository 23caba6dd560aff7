// scripts/run on a scratch demo folder whose programs are stand-ins (FakeProgram.cpp), so that only
// the script's own decisions are under test: a port that cannot work is refused before anything
// starts, naming the cause (and the process holding the relay's port); a console that ends before the
// servers answer is a failure with the programs' last warnings; the stop command it prints stops the
// demo when run as printed, and a stop with nothing to stop says so; each run keeps the previous
// programs' log.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

struct Outcome
{
    int code = -1;
    QString out;
    QString err;
    qint64 ms = 0;
};

// A demo folder and a build folder of stand-ins, both unique to the test.
class ScratchDemo
{
public:
    ScratchDemo()
    {
        QDir root(m_root.path());
        root.mkpath(QStringLiteral("demo"));
        root.mkpath(QStringLiteral("build/bin"));
        m_demo = QFileInfo(root.filePath(QStringLiteral("demo"))).canonicalFilePath();
        for (const char* name : {"NVSOFTServer", "nvclient", "NvDemoLauncher"}) {
            const QString copy = root.filePath(QStringLiteral("build/bin/") + QLatin1String(name));
            EXPECT_TRUE(QFile::copy(QStringLiteral(NV_FAKE_PROGRAM), copy)) << copy.toStdString();
        }
    }
    ~ScratchDemo()
    {
        // Whatever a failing test left running from this folder.
        run({QStringLiteral("stop")});
    }

    const QString& demo() const { return m_demo; }
    static QString suffix() { return QStringLiteral("_r%1").arg(QCoreApplication::applicationPid()); }

    void writeSysIni(const QString& relayPort, const QString& clientPort) const
    {
        QDir(m_demo).mkpath(QStringLiteral("Log"));
        QFile ini(m_demo + QStringLiteral("/Sys.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[DataBase]\r\nUserSqlType=sqlite\r\nPort=%1\r\n[NvSocket]\r\nPort=%2\r\n"
                                 "Address=127.0.0.1\r\n")
                      .arg(clientPort, relayPort)
                      .toUtf8());
    }

    Outcome run(const QStringList& arguments, const QStringList& environment = {}) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DEMO_DIR"), m_demo);
        env.insert(QStringLiteral("BUILD_DIR"), m_root.path() + QStringLiteral("/build"));
        env.insert(QStringLiteral("NO_BUILD"), QStringLiteral("1"));
        // The programs run under names of this test's own, so no other demo or test meets them.
        env.insert(QStringLiteral("NVSOFT_PROGRAM_SUFFIX"), suffix());
        for (const QString& pair : environment)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        p.start(QStringLiteral(NV_SOURCE_DIR "/scripts/run"), arguments);
        Outcome r;
        if (!p.waitForFinished(90000)) {
            p.kill();
            p.waitForFinished();
        }
        r.ms = timer.elapsed();
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    Outcome runCommand(const QString& command) const
    {
        QProcess p;
        // As the operator runs it, but for the test's names of the programs.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NVSOFT_PROGRAM_SUFFIX"), suffix());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
        p.waitForFinished(90000);
        return Outcome{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                       QString::fromUtf8(p.readAllStandardError()), 0};
    }

    QString readLog(const QString& name) const
    {
        QFile f(m_demo + QStringLiteral("/Log/") + name);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The console's pid as the script recorded it; 0 when there is none.
    qint64 consolePid() const { return readLog(QStringLiteral("console.pid")).trimmed().toLongLong(); }

private:
    QTemporaryDir m_root;
    QString m_demo;
};

bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return !text.mid(text.lastIndexOf(')') + 2, 1).startsWith('Z');
}

bool endsWithin(qint64 pid, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (running(pid)) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}

quint16 freePort()
{
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    return server.serverPort();
}

std::string show(const Outcome& r)
{
    return QStringLiteral("exit %1 after %2 ms\n--- stdout\n%3--- stderr\n%4")
        .arg(r.code)
        .arg(r.ms)
        .arg(r.out, r.err)
        .toStdString();
}

} // namespace

TEST(RunScript, PortsThatCannotWorkAreRefusedBeforeAnythingStarts)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const QString held = QString::number(holder.serverPort());
    struct Case
    {
        const char* name;
        QString relayPort;
        QString clientPort;
        QStringList says;
    };
    const Case cases[] = {
        {"relay port not a number", "8990o", "8990o", {"[NvSocket] Port \"8990o\" is not a port"}},
        {"relay port out of range", "65536", "65536", {"[NvSocket] Port \"65536\" is not a port"}},
        {"clients sent elsewhere", "8990", "8991", {"[DataBase] Port \"8991\" is not the relay's port 8990"}},
        // The holder is this test, named by its pid.
        {"relay port held",
         held,
         held,
         {QStringLiteral("port %1 (").arg(held),
          QStringLiteral("pid %1 (").arg(QCoreApplication::applicationPid())}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDemo d;
        d.writeSysIni(c.relayPort, c.clientPort);
        const Outcome r = d.run({});
        EXPECT_EQ(r.code, 1) << show(r);
        for (const QString& part : c.says)
            EXPECT_TRUE(r.err.contains(part)) << part.toStdString() << "\n" << show(r);
        EXPECT_LT(r.ms, 10000) << show(r);
        EXPECT_FALSE(QFileInfo::exists(d.demo() + QStringLiteral("/NVSOFTServer") + ScratchDemo::suffix()))
            << "nothing was started";
        EXPECT_EQ(d.consolePid(), 0);
    }
}

// The servers cannot answer once the console has ended: the script says so at once, shows the
// programs' last warnings and fails, leaving nothing of the folder running.
TEST(RunScript, AConsoleThatEndsIsAFailureWithTheProgramsWarnings)
{
    ScratchDemo d;
    const QString port = QString::number(freePort());
    d.writeSysIni(port, port);
    const Outcome r = d.run({}, {QStringLiteral("NV_FAKE_CONSOLE_ENDS=1"),
                                 QStringLiteral("NV_FAKE_CONSOLE_SAYS=cannot start: Data/Shop.db is gone")});
    EXPECT_EQ(r.code, 1) << show(r);
    EXPECT_LT(r.ms, 15000) << show(r);
    EXPECT_TRUE(r.out.contains(QStringLiteral("data server: not answering"))) << show(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("the console ended before every server answered"))) << show(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral(" W NVSOFTServer%1[").arg(ScratchDemo::suffix()))) << show(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot start: Data/Shop.db is gone"))) << show(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Nothing listens on the relay's port ") + port)) << show(r);
}

// The stop command the script prints names the folder, so pasted as it is it stops this demo; a stop
// with nothing to stop fails saying so, and names the demo that does run with its own stop command.
// A second run keeps the first run's programs' log.
TEST(RunScript, TheStopCommandItPrintsStopsTheDemo)
{
    ScratchDemo d;
    const QString port = QString::number(freePort());
    d.writeSysIni(port, port);
    const Outcome first = d.run(
        {}, {QStringLiteral("NV_FAKE_SERVERS_ANSWER=1"), QStringLiteral("NV_FAKE_CONSOLE_SAYS=first run")});
    ASSERT_EQ(first.code, 0) << show(first);
    EXPECT_TRUE(first.out.contains(QStringLiteral("data server: answering through 127.0.0.1:") + port))
        << show(first);
    const qint64 console = d.consolePid();
    ASSERT_GT(console, 0);
    EXPECT_TRUE(running(console));

    const QString stop =
        QStringLiteral("DEMO_DIR=%1 %2/scripts/run stop").arg(d.demo(), QStringLiteral(NV_SOURCE_DIR));
    const QRegularExpression printed(QStringLiteral("^Stop everything: (.*)$"),
                                     QRegularExpression::MultilineOption);
    const QString command = printed.match(first.out).captured(1);
    EXPECT_EQ(command, stop) << show(first);

    // Another folder, with nothing running: the stop names this demo.
    {
        ScratchDemo empty;
        const Outcome none = empty.run({QStringLiteral("stop")});
        EXPECT_EQ(none.code, 1) << show(none);
        EXPECT_TRUE(none.err.contains(QStringLiteral("nothing to stop"))) << show(none);
        EXPECT_TRUE(none.err.contains(stop)) << show(none);
        EXPECT_TRUE(running(console));
    }

    // A second run restarts the demo and keeps the first run's log.
    const Outcome second = d.run(
        {}, {QStringLiteral("NV_FAKE_SERVERS_ANSWER=1"), QStringLiteral("NV_FAKE_CONSOLE_SAYS=second run")});
    ASSERT_EQ(second.code, 0) << show(second);
    EXPECT_TRUE(endsWithin(console, 5000)) << "the first console was stopped";
    EXPECT_TRUE(d.readLog(QStringLiteral("programs.log")).contains(QStringLiteral("second run")));
    EXPECT_FALSE(d.readLog(QStringLiteral("programs.log")).contains(QStringLiteral("first run")));
    EXPECT_TRUE(d.readLog(QStringLiteral("programs.log.1")).contains(QStringLiteral("first run")));

    const qint64 secondConsole = d.consolePid();
    const Outcome stopped = d.runCommand(command);
    EXPECT_EQ(stopped.code, 0) << show(stopped);
    EXPECT_TRUE(endsWithin(secondConsole, 5000)) << show(stopped);
    const Outcome again = d.runCommand(command);
    EXPECT_EQ(again.code, 1) << show(again);
    EXPECT_TRUE(again.err.contains(QStringLiteral("nothing to stop: no program runs from ") + d.demo()))
        << show(again);
}
