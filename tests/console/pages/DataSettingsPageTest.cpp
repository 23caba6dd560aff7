// The page "数据库设置" on its own: loading by the settings-page rules, the three checks of "保存设置"
// (nothing written), a save with its keys, and "尝试连接" testing what the page shows at every click.
#include "console/ui/pages/DataSettingsPage.h"

#include "foundation/core/ConnectSettings.h"
#include "foundation/core/IniFile.h"
#include "foundation/core/PassScramble.h"
#include "foundation/data/TDmPulic.h"
#include "tests/support/LogLines.h"
#include "tests/support/TempAppDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

using nv::DataSettingsPage;
using nv::test::LogLines;
using nv::test::TempAppDir;

namespace {

// A non-ASCII database name used both in the stored file and in the expected control text, so a
// load and a save must carry it through unchanged.
const QString Service = QStringLiteral("鏈嶅姟");

// Looks up a descendant by object name and type; a missing or differently typed widget is recorded
// as a non-fatal failure naming the object, and the caller still receives null.
template <typename T> T* child(QWidget& page, const char* name)
{
    T* child = page.findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

} // namespace

TEST(DataSettingsPage, LoadsBySheetRules)
{
    struct Case
    {
        const char* name;
        std::optional<QByteArray> file;
        int conWay;
        QString server, database, user, pass, time;
    };
    // In the first case no file is written, so every control shows what the page fills in on its
    // own: index 1, server ".", database "Master", user ".", an empty password and time "5". In
    // the second case Pass holds EncodePass("pw"), and the page must show it decoded as "pw".
    const Case cases[] = {
        // A missing key shows what the servers use without it (ConnectTime, which nothing reads: the
        // design text).
        {"no file: created, the servers' defaults", std::nullopt, 1, ".", "Master", ".", "", "5"},
        {"stored values, password scrambled",
         ("[DataBase]\r\nSqlConWay=1\r\nServer=127.0.0.1,1433\r\nDataBase=" + Service +
          "\r\nUser=sa\r\nPass=" + nv::EncodePass(QStringLiteral("pw")) + "\r\nConnectTime=9\r\n")
             .toUtf8(),
         1, "127.0.0.1,1433", Service, "sa", "pw", "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own temporary directory, so the file created by the no-file case
        // cannot leak into the next one.
        TempAppDir dir;
        if (c.file)
            dir.writeFile("Sys.ini", *c.file);
        DataSettingsPage page(dir.file("Sys.ini"));
        page.LoadDataSettings();
        // Loading creates the settings file when none exists, which the no-file case depends on.
        EXPECT_TRUE(QFile::exists(dir.file("Sys.ini")));
        EXPECT_EQ(child<QComboBox>(page, "CBConWay")->currentIndex(), c.conWay);
        EXPECT_EQ(child<QComboBox>(page, "edtServer")->currentText(), c.server);
        EXPECT_EQ(child<QComboBox>(page, "edtDataBase")->currentText(), c.database);
        EXPECT_EQ(child<QLineEdit>(page, "edtUser")->text(), c.user);
        EXPECT_EQ(child<QLineEdit>(page, "edtPass")->text(), c.pass);
        EXPECT_EQ(child<QLineEdit>(page, "edtTime")->text(), c.time);
        EXPECT_EQ(child<QLineEdit>(page, "edtPass")->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(child<QCheckBox>(page, "CBKeepConnection")->isChecked());
    }
}

TEST(DataSettingsPage, SaveChecksThenWritesTheSection)
{
    struct Check
    {
        const char* name;
        const char* server;
        const char* database;
        const char* time;
        QString message;
    };
    // Each check blanks exactly one of the three required fields, and whitespace-only text counts
    // as empty: "   ", " " and "  " are each rejected.
    const Check checks[] = {
        {"server of blanks", "   ", "Master", "5", "[提示] 服务器名称不能为空！"},
        {"database empty", ".", " ", "5", "[提示] 数据库名称不能为空！"},
        {"time of blanks", ".", "Master", "  ", "[提示] 无效连接时间不能为空！"},
    };
    TempAppDir dir;
    // One file shared by all three checks; its exact bytes must survive every rejected save.
    const QByteArray original = "[DataBase]\r\nServer=old\r\n";
    dir.writeFile("Sys.ini", original);
    for (const Check& c : checks) {
        SCOPED_TRACE(c.name);
        // The page is not loaded here, so only the three fields set below differ from what the
        // page holds on its own.
        DataSettingsPage page(dir.file("Sys.ini"));
        child<QComboBox>(page, "edtServer")->setCurrentText(c.server);
        child<QComboBox>(page, "edtDataBase")->setCurrentText(c.database);
        child<QLineEdit>(page, "edtTime")->setText(c.time);
        LogLines log;
        QTest::mouseClick(child<QWidget>(page, "BtnSaveData"), Qt::LeftButton);
        EXPECT_EQ(log.boxes(), QStringList{c.message});
        // A rejected save writes nothing: the file still compares equal, byte for byte, to the
        // original.
        EXPECT_EQ(dir.readFile("Sys.ini"), original);
    }

    // User is never set on this page, yet "sa" is expected in the file, so that value comes from
    // the page as constructed.
    DataSettingsPage page(dir.file("Sys.ini"));
    // Index 0 is saved as SqlConWay=0.
    child<QComboBox>(page, "CBConWay")->setCurrentIndex(0);
    child<QComboBox>(page, "edtServer")->setCurrentText("127.0.0.1");
    child<QComboBox>(page, "edtDataBase")->setCurrentText(Service);
    child<QLineEdit>(page, "edtPass")->setText("s3cret");
    child<QLineEdit>(page, "edtTime")->setText("7");
    LogLines log;
    QTest::mouseClick(child<QWidget>(page, "BtnSaveData"), Qt::LeftButton);
    EXPECT_EQ(log.boxes(), QStringList{"[提示] 保存成功。。请重新启动服务器"});
    nv::IniFile ini(dir.file("Sys.ini"));
    // Server comes first, the place it held in the original file, and the other five keys follow
    // it.
    EXPECT_EQ(ini.keyNames("DataBase"),
              (QStringList{"Server", "SqlConWay", "DataBase", "User", "Pass", "ConnectTime"}));
    EXPECT_EQ(ini.readString("DataBase", "SqlConWay", "?"), "0");
    EXPECT_EQ(ini.readString("DataBase", "Server", "?"), "127.0.0.1");
    EXPECT_EQ(ini.readString("DataBase", "DataBase", "?"), Service);
    EXPECT_EQ(ini.readString("DataBase", "User", "?"), "sa");
    EXPECT_NE(ini.readString("DataBase", "Pass", "?"), "s3cret");
    // The stored password differs from the plain text but decodes back to it.
    EXPECT_EQ(nv::DecodePass(ini.readString("DataBase", "Pass", "?")), "s3cret");
    EXPECT_EQ(ini.readString("DataBase", "ConnectTime", "?"), "7");
    EXPECT_FALSE(ini.valueExists("DataBase", "KeepConnection"));
    // No captured log line may contain the plain password.
    EXPECT_TRUE(log.matching("s3cret").isEmpty());
}

// Opening the page and saving it unchanged leaves the servers connecting exactly as before, whichever
// keys of [DataBase] are missing.
TEST(DataSettingsPage, SavingUnchangedChangesNothingTheServersUse)
{
    // Each file leaves out a different set of [DataBase] keys; the last one stores only a
    // scrambled password and a database name.
    const QByteArray files[] = {
        "[DataBase]\r\nUserSqlType=mssql\r\n",
        "[DataBase]\r\nUserSqlType=mssql\r\nServer=db.shop.lan,1433\r\n",
        "[DataBase]\r\nSqlConWay=0\r\nUser=sa\r\n",
        "[DataBase]\r\nDataBase=Shop\r\nPass=" + nv::EncodePass(QStringLiteral("pw")).toUtf8() + "\r\n",
    };
    // Clears the global connection settings, loads them again and returns them as strings.
    // Clearing first keeps a previous load's values from standing in for keys that are now
    // missing.
    const auto serversUse = [] {
        nv::resetConnectSettings();
        nv::LoadDbSettings();
        const nv::TConnect_Record& r = nv::ConnectRec;
        return QStringList{r.UserSqlType, QString::number(r.SqlConWay), r.Server, r.DataBase, r.User,
                           r.Pass,        QString::number(r.TimeOut)};
    };
    for (const QByteArray& file : files) {
        SCOPED_TRACE(file.constData());
        TempAppDir dir;
        dir.writeFile("Sys.ini", file);
        // Taken before the page touches the file, so the comparison at the end of the loop
        // measures only the effect of opening and saving.
        const QStringList before = serversUse();
        DataSettingsPage page(dir.file("Sys.ini"));
        page.LoadDataSettings();
        LogLines log;
        QTest::mouseClick(child<QWidget>(page, "BtnSaveData"), Qt::LeftButton);
        // ASSERT ends the test if the save is rejected, since comparing the loaded settings
        // afterwards would say nothing.
        ASSERT_EQ(log.boxes(), QStringList{"[提示] 保存成功。。请重新启动服务器"});
        // On a mismatch, the saved file is printed next to the failure.
        EXPECT_EQ(serversUse(), before) << dir.readFile("Sys.ini").constData();
    }
    // Leaves the global connection settings cleared for whatever test runs next.
    nv::resetConnectSettings();
}

TEST(DataSettingsPage, TryConnectTestsThePageAtEveryClick)
{
    TempAppDir dir;
    dir.writeFile("Sys.ini", "[DataBase]\r\nUserSqlType=sqlite\r\nServer=.\r\nSqlConWay=1\r\nTimeOut=0\r\n");
    nv::resetConnectSettings();
    // The console's own settings are loaded from this file before the page exists, so any later
    // change to them would come from the clicks.
    nv::LoadDbSettings();
    DataSettingsPage page(dir.file("Sys.ini"));
    page.LoadDataSettings();

    LogLines log;
    page.BtnTryClick();
    EXPECT_EQ(log.boxes().value(0), "[提示] 连接成功！");
    // A successful embedded connection leaves Data/Master.db under the application directory.
    EXPECT_TRUE(QFile::exists(dir.file("Data/Master.db")));

    // SQL Server on a port nobody listens on: the connection fails within the time-out.
    QTcpServer closed;
    // Listening on port 0 gets a free port from the system; closing it right away leaves a port on
    // which nothing answers.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    // Only the engine is switched in the file; the server, user and password are set on the page's
    // controls below.
    nv::IniFile(dir.file("Sys.ini")).writeString("DataBase", "UserSqlType", "mssql");
    child<QComboBox>(page, "CBConWay")->setCurrentIndex(0);
    child<QComboBox>(page, "edtServer")->setCurrentText(QStringLiteral("127.0.0.1,%1").arg(port));
    child<QLineEdit>(page, "edtUser")->setText("sa");
    child<QLineEdit>(page, "edtPass")->setText("never-logged");
    log.clear();
    QElapsedTimer timer;
    timer.start();
    page.BtnTryClick();
    // The failed attempt must come back in under 16 seconds.
    EXPECT_LT(timer.elapsed(), 16000);
    EXPECT_EQ(log.boxes().last(), "[提示] 连接失败！");
    // The password typed on the page never appears in the log.
    EXPECT_TRUE(log.matching("never-logged").isEmpty());

    // Back to the embedded engine: a new click connects again instead of repeating the failure.
    nv::IniFile(dir.file("Sys.ini")).writeString("DataBase", "UserSqlType", "sqlite");
    log.clear();
    // The same page, clicked again after the engine is switched back, must report success rather
    // than the previous failure.
    page.BtnTryClick();
    EXPECT_EQ(log.boxes().last(), "[提示] 连接成功！");
    // What the console loaded stays in force.
    EXPECT_EQ(nv::ConnectRec.Server, ".");
    EXPECT_EQ(nv::ConnectRec.UserSqlType, "sqlite");
    EXPECT_EQ(nv::ConnectRec.TimeOut, 0);
}

// The page says which engine is set and shows the fields it uses: no SQL Server login, server,
// database or user for the embedded engine; the clients' password for both.
TEST(DataSettingsPage, SaysWhichEngineAndShowsItsFields)
{
    struct Case
    {
        QByteArray userSqlType; // empty: no key
        const char* says;
        bool sqlServerFields;
    };
    // An empty key and "mssql" both mean SQL Server. " SQLite " is trimmed and matched without
    // regard to case. The unknown "sqllite" is shown as written and keeps the SQL Server fields
    // visible.
    const Case cases[] = {
        {"", "SQL Server", true},      {"mssql", "SQL Server", true}, {"sqlite", "SQLite", false},
        {" SQLite ", "SQLite", false}, {"sqllite", "sqllite", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userSqlType.constData());
        TempAppDir dir;
        dir.writeFile("Sys.ini",
                      "[DataBase]\r\n" +
                          (c.userSqlType.isEmpty() ? QByteArray() : "UserSqlType=" + c.userSqlType + "\r\n"));
        DataSettingsPage page(dir.file("Sys.ini"));
        page.LoadDataSettings();
        EXPECT_TRUE(child<QLabel>(page, "lblEngine")->text().contains(QLatin1String(c.says)))
            << child<QLabel>(page, "lblEngine")->text().toStdString();
        for (const char* field : {"CBConWay", "edtServer", "edtDataBase", "edtUser"})
            EXPECT_EQ(child<QWidget>(page, field)->isVisibleTo(&page), c.sqlServerFields) << field;
        // The password and time fields stay visible for every engine.
        EXPECT_TRUE(child<QWidget>(page, "edtPass")->isVisibleTo(&page));
        EXPECT_TRUE(child<QWidget>(page, "edtTime")->isVisibleTo(&page));
    }
}
