// The programs started on a "Sys.ini" with a mistake in it, as an operator meets them: a port that is
// no port stops every program that reads it, naming file, section and key; an unknown database kind
// is named and nothing connects; lines that mean nothing or read as mojibake are named by file and
// line; a file without [DataBase] is named.
#include "dataserver/ServerBuild.h"
#include "foundation/core/AnsiText.h"
#include "foundation/core/PassScramble.h"
#include "foundation/core/StartSwitch.h"
#include "tests/dataserver/DataServerProcess.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/RelayProcess.h"
#include "tests/support/TempAppDir.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

using nv::test::TempAppDir;

namespace {

struct Outcome
{
    bool ended = false;
    int code = -1;
    QString err;
};

// Runs the copy `name` of a built program in `dir` until it ends, at most `ms`; a program still
// running then is stopped and counts as not ended.
Outcome runToEnd(const TempAppDir& dir, const QString& name, const QStringList& arguments,
                 const QString& suffix, int ms = 10000)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NVSOFT_APPDIR"), dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("NVSOFT_PROGRAM_SUFFIX"), suffix);
    env.insert(QStringLiteral("NVSOFT_SYSTEM_CONTROL"),
               QStringLiteral("dry-run:") + dir.file(QStringLiteral("sc.log")));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.start(dir.file(name), arguments);
    Outcome outcome;
    outcome.ended = process.waitForFinished(ms);
    if (!outcome.ended) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    outcome.code = process.exitCode();
    outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

QString runSuffix(const char* test)
{
    return QStringLiteral("_m%1%2").arg(QCoreApplication::applicationPid()).arg(QLatin1String(test));
}

} // namespace

// One rule in every program: a port key that holds no port stops the program that reads it, and says
// which file, section and key. Before, the relay refused while the check centre probed 899 and the
// servers and the console started as if nothing were wrong.
TEST(SettingsMistakes, APortThatIsNoPortStopsEveryProgramThatReadsIt)
{
    nv::BuildStartSwitch();
    const QString startSwitch = QStringLiteral("/") + nv::StartSwitch();
    const struct
    {
        const char* program;
        bool suffixed; // copied under its name with the run's suffix (the programs found by name)
        QStringList arguments;
        const char* section;
        int code;
    } cases[] = {
        {"NvSocket", false, {}, "NvSocket", 2},
        {"NvCheckServer", true, {startSwitch}, "NvSocket", 1},
        {"NvsoftPosServer", false, {startSwitch}, "DataBase", 1},
        {"NvsoftMisServer", false, {startSwitch}, "DataBase", 1},
        {"NVSOFTServer", true, {}, "DataBase", 1},
        {"nvclient",
         false,
         {QStringLiteral("--server"), QStringLiteral("pos"), QStringLiteral("time")},
         "DataBase",
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        TempAppDir dir;
        const QString suffix = runSuffix("p");
        const QString name = QLatin1String(c.program) + (c.suffixed ? suffix : QString());
        dir.copyProgram(QLatin1String(c.program), name);
        // [DataBase] first, as the console writes it; the port in the section the program reads.
        const QByteArray port = "Port=8990o\r\n";
        const bool database = qstrcmp(c.section, "DataBase") == 0;
        const QString sysIni =
            dir.writeFile(QStringLiteral("Sys.ini"), "[DataBase]\r\nUserSqlType=sqlite\r\n" +
                                                         (database ? port : "[NvSocket]\r\n" + port));
        const Outcome outcome = runToEnd(dir, name, c.arguments, suffix);
        EXPECT_TRUE(outcome.ended) << "still running: " << outcome.err.toStdString();
        EXPECT_EQ(outcome.code, c.code) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(
            QStringLiteral("%1 [%2] Port \"8990o\" is not a port (a whole number from 1 to 65535)")
                .arg(sysIni, QLatin1String(c.section))))
            << outcome.err.toStdString();
    }
}

// A misspelt database kind no longer means SQL Server: the server names the value, and no login is
// tried, so nothing points the operator at SqlConWay or Kerberos.
TEST(SettingsMistakes, AnUnknownDatabaseKindIsNamedAndNothingConnects)
{
    TempAppDir dir;
    const QString sysIni = dir.writeFile(QStringLiteral("Sys.ini"),
                                         QStringLiteral("[DataBase]\r\nUserSqlType=sqllite\r\nPass=%1\r\n")
                                             .arg(nv::EncodePass(QStringLiteral("pw")))
                                             .toUtf8());
    dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), QByteArray());
    nv::test::ProgramProcess server;
    ASSERT_TRUE(nv::test::StartDataServer(server, dir, nv::dataserver::posServerBuild()));
    const QString named =
        QStringLiteral("%1 [DataBase] UserSqlType \"sqllite\" is not known (mssql, sql, sqlite)").arg(sysIni);
    QString err;
    EXPECT_TRUE(nv::test::WaitUntil([&] {
        server.process().waitForReadyRead(100);
        err += QString::fromLocal8Bit(server.process().readAllStandardError());
        return err.contains(named);
    })) << err.toStdString();
    EXPECT_TRUE(QString::fromLocal8Bit(dir.readFile(QStringLiteral("Log/Oper_Log.txt"))).contains(named));
    server.stop();
    err += QString::fromLocal8Bit(server.process().readAllStandardError());
    EXPECT_FALSE(err.contains(QStringLiteral("SqlConWay"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("Kerberos"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("SQL Server"))) << err.toStdString();
}

// A Sys.ini of garbage: each program that reads it names the file and the lines, and the ones that
// load the database settings say that [DataBase] is missing. A line written in UTF-8 into a GB18030
// file is named as mojibake.
TEST(SettingsMistakes, GarbageInSysIniIsNamedByFileAndLine)
{
    TempAppDir dir;
    dir.copyProgram(QStringLiteral("NvSocket"));
    dir.copyProgram(QStringLiteral("nvclient"));
    const QString sysIni = dir.writeFile(
        QStringLiteral("Sys.ini"), "this is not a settings file\r\n[NvSocket]\r\nAddress 127.0.0.1\r\n" +
                                       nv::EncodeAnsi(QStringLiteral("[FTP]\r\nLYUser=管理员\r\n")) +
                                       QStringLiteral("名称=总店\r\n").toUtf8());
    const QStringList lines = {
        sysIni + QStringLiteral(": line 1 is neither a [section] nor key=value: ignored"),
        sysIni + QStringLiteral(": line 3 is neither a [section] nor key=value: ignored"),
        sysIni + QStringLiteral(": line 6 is UTF-8 in a file read as GB18030: it reads as mojibake"),
    };

    nv::test::RelayProcess relay;
    ASSERT_GT(relay.start(dir.file(QStringLiteral("NvSocket")), {}, dir.path()), 0);
    for (const QString& line : lines)
        EXPECT_TRUE(relay.output().contains(line)) << relay.output().toStdString();
    relay.stop();

    const Outcome client =
        runToEnd(dir, QStringLiteral("nvclient"), {QStringLiteral("--help")}, runSuffix("g"));
    EXPECT_EQ(client.code, 0) << client.err.toStdString();
    for (const QString& line : lines)
        EXPECT_TRUE(client.err.contains(line)) << client.err.toStdString();
    EXPECT_TRUE(client.err.contains(sysIni + QStringLiteral(" has no [DataBase] section")))
        << client.err.toStdString();
    // Named by number: the lines' text, which may hold a password, is not repeated.
    EXPECT_FALSE(client.err.contains(QStringLiteral("总店"))) << client.err.toStdString();
}
