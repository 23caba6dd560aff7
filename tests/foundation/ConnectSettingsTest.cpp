// Loading the connection settings and user record from "Sys.Ini".
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/PassScramble.h"
#include "foundation/core/SettingsError.h"
#include "foundation/core/SettingsFile.h"
#include "tests/support/LogLines.h"
#include "tests/support/TempAppDir.h"

#include <QFile>

#include <gtest/gtest.h>

using nv::ConnectRec;
using nv::test::TempAppDir;

namespace {

// Each test gets its own program folder from TempAppDir, where LoadDbSettings looks for Sys.ini.
// The shared settings are reset before and after each test, so values loaded by one test cannot
// pass for another's result.
class ConnectSettings : public ::testing::Test
{
protected:
    void SetUp() override { nv::resetConnectSettings(); }
    void TearDown() override { nv::resetConnectSettings(); }
    TempAppDir dir;
};

// These are the values ConnectRec, UserRec and ReportSaveWay hold when Sys.ini gives nothing.
// ServerCopy mirrors Server, and ScnDataBase falls back to "Master" like DataBase.
void expectDefaults()
{
    EXPECT_EQ(ConnectRec.UserSqlType, "mssql");
    EXPECT_EQ(ConnectRec.ConnectWay, 0);
    EXPECT_EQ(ConnectRec.Port, "899");
    EXPECT_EQ(ConnectRec.ScnDataBase, "Master");
    EXPECT_EQ(ConnectRec.SqlConWay, 1);
    EXPECT_EQ(ConnectRec.TimeOut, 10);
    EXPECT_EQ(ConnectRec.Server, ".");
    EXPECT_EQ(ConnectRec.ServerCopy, ".");
    EXPECT_EQ(ConnectRec.DataBase, "Master");
    EXPECT_EQ(ConnectRec.User, ".");
    EXPECT_EQ(ConnectRec.Pass, "");
    EXPECT_EQ(ConnectRec.PosShopNo, "01");
    EXPECT_EQ(ConnectRec.FixIp, "127.0.0.1");
    EXPECT_TRUE(nv::UserRec.IsLocalMenu);
    EXPECT_TRUE(nv::UserRec.IsPosAllBiz);
    EXPECT_EQ(nv::ReportSaveWay, "Local");
}

} // namespace

// ConnectWay decides where ScnDataBase comes from. With 0 it copies DataBase. With 1 it reads its
// own ScnDataBase key, falling back to "Master" when that key is absent, even if DataBase is set.
TEST_F(ConnectSettings, ScnDataBaseFollowsConnectWay)
{
    struct Case
    {
        QByteArray database;
        const char* expected;
    };
    // Traced: the first case has ConnectWay 0, so ScnDataBase gives "Shop" and the "Other" key is
    // ignored. The third case has ConnectWay 1 but no ScnDataBase key, so it gives "Master", not
    // "Shop".
    const Case cases[] = {
        {"ConnectWay=0\r\nDataBase=Shop\r\nScnDataBase=Other\r\n", "Shop"},
        {"ConnectWay=1\r\nDataBase=Shop\r\nScnDataBase=Other\r\n", "Other"},
        {"ConnectWay=1\r\nDataBase=Shop\r\n", "Master"},
        {"ConnectWay=0\r\n", "Master"},
    };
    for (const Case& c : cases) {
        // Each round overwrites the whole file, so a key from an earlier case cannot leak into the
        // next one.
        dir.writeFile("Sys.ini", "[DataBase]\r\n" + c.database);
        nv::LoadDbSettings();
        EXPECT_EQ(ConnectRec.ScnDataBase, c.expected) << c.database.constData();
    }
}

TEST_F(ConnectSettings, LoadsEveryKeyUnscramblingPasswords)
{
    // Section names are spelled in other letter cases ("[database]", "[Ftp]", "[SYSTEM]") to show
    // they are matched ignoring case. Every password is stored scrambled with EncodePass.
    const QByteArray ini =
        "[database]\r\nUserSqlType=sqlite\r\nPort=900\r\nScnPass=" + nv::EncodePass("scn").toLatin1() +
        "\r\nIPCOM=com\r\nIPCOMPass=" + nv::EncodePass("ipc").toLatin1() +
        "\r\nSqlConWay=0\r\nServer=db1\r\nDataBase=Shop\r\nTimeOut=$1E\r\nUser=sa\r\nPass=" +
        nv::EncodePass("pw").toLatin1() +
        "\r\nPosShopNo=07\r\nFixIp=192.168.100.200:8080\r\n"
        "[Ftp]\r\nIPName=acct\r\nIPPASS=" +
        nv::EncodePass("ip").toLatin1() + "\r\n[SYSTEM]\r\nIsLocalMenu=0\r\nIsPosAllBiz=2\r\n" +
        "ReportSaveWay=Server\r\n";
    dir.writeFile("sys.ini", ini);
    nv::LoadDbSettings();
    EXPECT_EQ(ConnectRec.UserSqlType, "sqlite");
    EXPECT_EQ(ConnectRec.Port, "900");
    // No ConnectWay key is given, so it stays 0, and ScnDataBase follows DataBase as "Shop".
    EXPECT_EQ(ConnectRec.ScnDataBase, "Shop");
    EXPECT_EQ(ConnectRec.ScnPass, "scn");
    EXPECT_EQ(ConnectRec.IPCOM, "com");
    EXPECT_EQ(ConnectRec.IPCOMPass, "ipc");
    EXPECT_EQ(ConnectRec.SqlConWay, 0);
    EXPECT_EQ(ConnectRec.Server, "db1");
    EXPECT_EQ(ConnectRec.ServerCopy, "db1");
    // "$1E" reads as hexadecimal: 0x1E = 30.
    EXPECT_EQ(ConnectRec.TimeOut, 30);
    EXPECT_EQ(ConnectRec.User, "sa");
    EXPECT_EQ(ConnectRec.Pass, "pw");
    EXPECT_EQ(ConnectRec.PosShopNo, "07");
    EXPECT_EQ(ConnectRec.FixIp, "192.168.100.200"); // cut to 15 characters
    EXPECT_EQ(ConnectRec.IPName, "acct");
    EXPECT_EQ(ConnectRec.IPPASS, "ip");
    EXPECT_FALSE(nv::UserRec.IsLocalMenu);
    // IsPosAllBiz=2 still reads true, because any nonzero integer counts as true.
    EXPECT_TRUE(nv::UserRec.IsPosAllBiz);
    EXPECT_EQ(nv::ReportSaveWay, "Server");
    EXPECT_EQ(nv::SharedIni(), nullptr); // the shared object is released again
}

// Server=x sits in a section other than [DataBase], so it is not picked up. Every value stays at
// its default.
TEST_F(ConnectSettings, NoDataBaseSectionGivesDefaults)
{
    dir.writeFile("Sys.ini", "[Other]\r\nServer=x\r\n");
    nv::LoadDbSettings();
    expectDefaults();
}

// The port rule every program holds [DataBase] Port to: missing or empty is 899, a whole number from
// 1 to 65535 is the port, anything else stops the loading with an error naming file, section and key.
TEST_F(ConnectSettings, APortThatIsNoPortIsRefusedByName)
{
    // A case with a null port must make LoadDbSettings throw. Forms the integer reader would
    // accept, such as "$383" or "0x383", are refused as ports, as are "65536" (one past the
    // range), signs and full-width digits.
    const struct
    {
        const char* stored;
        const char* port; // nullptr: refused
    } cases[] = {
        {nullptr, "899"},   {"", "899"},        {" 8990 ", "8990"},  {"65535", "65535"}, {"8990o", nullptr},
        {"0", nullptr},     {"65536", nullptr}, {"-899", nullptr},   {"+899", nullptr},  {"$383", nullptr},
        {"0x383", nullptr}, {"89 90", nullptr}, {"８９９", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(missing)");
        // A null stored value leaves the Port line out entirely, which tests a missing key apart
        // from an empty one.
        const QByteArray line = c.stored ? QByteArray("Port=") + c.stored + "\r\n" : QByteArray();
        const QString path = dir.writeFile("Sys.ini", "[DataBase]\r\nServer=db1\r\n" + line);
        // The reset is done inside the loop because the fixture only resets once per test, not
        // once per case.
        nv::resetConnectSettings();
        if (c.port) {
            nv::LoadDbSettings();
            EXPECT_EQ(ConnectRec.Port, c.port);
            continue;
        }
        try {
            nv::LoadDbSettings();
            ADD_FAILURE() << "accepted";
        } catch (const nv::SettingsError& e) {
            // The message quotes the stored text trimmed and names the full path that writeFile
            // returned.
            EXPECT_EQ(
                e.message(),
                QStringLiteral("%1 [DataBase] Port \"%2\" is not a port (a whole number from 1 to 65535)")
                    .arg(path, QString::fromUtf8(c.stored).trimmed()));
        }
        // The shared object is released even when loading stops with an error.
        EXPECT_EQ(nv::SharedIni(), nullptr);
    }
}

// A file without [DataBase] is logged exactly once, naming its path. Any "[database]" section,
// even an empty one in another letter case, counts as present and logs nothing.
TEST_F(ConnectSettings, AFileWithoutTheDataBaseSectionIsLogged)
{
    nv::test::LogLines log;
    const QString path = dir.writeFile("Sys.ini", "[NvSocket]\r\nPort=8990\r\n");
    nv::LoadDbSettings();
    EXPECT_EQ(log.matching(path + QStringLiteral(" has no [DataBase] section")).size(), 1)
        << log.lines().join('\n').toStdString();
    log.clear();
    dir.writeFile("Sys.ini", "[database]\r\n");
    nv::LoadDbSettings();
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

// With no Sys.ini the defaults hold, and no file is written: the hidden-file flag in the listing
// means not even a lock file appears.
TEST_F(ConnectSettings, NoSysIniGivesDefaultsAndCreatesNothing)
{
    nv::LoadDbSettings();
    expectDefaults();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// StringRes.ini is found in any letter case. With no file, the name stays empty, messages are not
// taken from the ini, and no file is created. Mode is kept as the text "1".
TEST_F(ConnectSettings, LanguageSwitchesComeFromStringResIni)
{
    nv::loadLanguageSettings();
    EXPECT_EQ(nv::LanguageName, "");
    EXPECT_FALSE(nv::MessagesFromIni);
    EXPECT_FALSE(QFile::exists(dir.file("StringRes.ini")));
    dir.writeFile("stringres.ini", "[Language]\r\nMode=1\r\nLanguage=English\r\nResGetIsFromIni=1\r\n");
    nv::loadLanguageSettings();
    EXPECT_EQ(nv::LanguageMode, "1");
    EXPECT_EQ(nv::LanguageName, "English");
    EXPECT_TRUE(nv::MessagesFromIni);
}
