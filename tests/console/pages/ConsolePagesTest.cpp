// The settings pages on the console window with its real start-up (fake runner and clock): every
// control of "系统设置" driven as a user would, with the key written and its effect; the loads of
// the start-up sequence into the pages; "注册及保存" restarting the IP server; entering "IP消息"; and
// a write the file system refuses.
#include "console/ui/TSocketForm.h"
#include "console/ui/pages/ConsoleSettingsPages.h"
#include "console/ui/pages/SystemSettingsPage.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/AutoRun.h"
#include "foundation/core/IniFile.h"
#include "foundation/core/StartSwitch.h"
#include "tests/console/ConsoleFakes.h"
#include "tests/support/LogLines.h"
#include "tests/support/TempAppDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace nv::console;
using namespace nv::console::test;
using nv::test::LogLines;
using nv::test::TempAppDir;

namespace {

// A console window started on a fixture "Sys.ini", its control port on 127.0.0.1 port 0.
struct Console
{
    // Owns the temporary application folder; the form reads "Sys.ini" from it.
    TempAppDir dir;
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::unique_ptr<TSocketForm> form;
    explicit Console(const QByteArray& sysIni)
    {
        nv::BuildStartSwitch();
        dir.writeFile(QStringLiteral("Sys.ini"), sysIni);
        form = std::make_unique<TSocketForm>(std::make_shared<FakeClock>(), runner);
        form->core().setControlPortNumber(0);
        // The form timer is stopped and its handler called once by hand, so the start-up runs
        // exactly once and synchronously. `TimerStartServer` and `TimerState` are then stopped, so
        // the delayed step and state refreshes happen only when a test calls them.
        form->core().TimerFrm.stop();
        form->core().TimerFrmTimer();
        form->core().TimerStartServer.stop();
        form->core().TimerState.stop();
    }
    // Closes the control port before the form and folder are destroyed.
    ~Console() { form->core().SSServer().close(); }
    nv::SystemSettingsPage& page() { return *form->settingsPages().systemPage(); }
    QString key(const char* section, const char* key) const
    {
        return nv::IniFile(dir.file("Sys.ini")).readString(section, key, QStringLiteral("<none>"));
    }
};

// A real mouse click at mid-height near the left edge, so the box toggles through its normal
// signals, as it would for a user.
void click(QCheckBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

} // namespace

// The rows run in order on one window, and each depends on the state the rows before it left.
// `CBIsMsg`, `CbAutoRun` and `CBIsClose` are each clicked twice, on then off. Key_Up steps the
// spin boxes by one (899 to 900, 5 to 6) and the time edits' hour section by one (3:59:59 to
// 4:59:59, 22:00:00 to 23:00:00).
TEST(ConsolePages, SystemPageWritesEachControlWithItsEffect)
{
    Console c(
        "[system]\r\nCloseTime=22:00:00\r\nSocketPort=899\r\nIsCheckStart=1\r\n[Ftp]\r\nIsReceiveMsg=0\r\n");
    // Redirects the autostart configuration and the systemd unit folder into the temporary folder,
    // so toggling `CbAutoRun` touches only scratch files.
    ScopedEnv config("XDG_CONFIG_HOME", c.dir.file("config").toLocal8Bit());
    // A machine without a desktop session: the start at boot is a unit, here in a scratch folder.
    ScopedEnv noDesktop("XDG_CURRENT_DESKTOP", std::nullopt);
    ScopedEnv units("NVSOFT_SYSTEMD_UNIT_DIR", c.dir.file("units").toLocal8Bit());
    nv::SystemSettingsPage& p = c.page();
    TSocketForm& form = *c.form;
    // Shows the settings tab and waits for the window to be exposed, so the controls are visible
    // and can take clicks and keys.
    form.PageMain()->setCurrentWidget(form.TabSheet2());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    struct Row
    {
        const char* control;
        std::function<void()> act;
        const char* section;
        const char* key;
        QString value;
        std::function<void()> effect; // checks the further effect
    };
    // The autostart entry is keyed by this name. Its value is the executable path, and the unit
    // file name is derived from it.
    const QString autoRunName = nv::AppDir() + QCoreApplication::applicationFilePath();
    const Row rows[] = {
        {"IsDisServerIco", [&] { click(p.IsDisServerIco); }, "Ftp", "IsIPDisServerIco", "1", {}},
        {"CBIsMsg on", [&] { click(p.CBIsMsg); }, "Ftp", "IsReceiveMsg", "1",
         [&] { EXPECT_TRUE(form.core().SSServer().isListening()); }},
        {"SpinEdit2", [&] { QTest::keyClick(p.SpinEdit2, Qt::Key_Up); }, "system", "SocketPort", "900",
         [&] {
             // The listening port stays what it was.
             EXPECT_TRUE(form.core().SSServer().isListening());
             // Changing `SocketPort` does not move the listener, which stays on the port chosen at
             // start-up.
             EXPECT_NE(form.core().SSServer().serverPort(), 900);
         }},
        {"CBIsMsg off", [&] { click(p.CBIsMsg); }, "Ftp", "IsReceiveMsg", "0",
         [&] { EXPECT_FALSE(form.core().SSServer().isListening()); }},
        {"CbAutoRun on", [&] { click(p.CbAutoRun); }, "system", "IsAutoRun", "1",
         [&] {
             // "Registry.ini" in the application folder holds the autostart entry under
             // `nv::autoRunSection()`.
             const nv::IniFile registry(c.dir.file("Registry.ini"));
             EXPECT_EQ(registry.readString(nv::autoRunSection(), autoRunName, "<none>"),
                       QCoreApplication::applicationFilePath());
             EXPECT_TRUE(QFile::exists(c.dir.file("units/" + nv::autoRunUnitName(autoRunName))));
         }},
        {"CbAutoRun off", [&] { click(p.CbAutoRun); }, "system", "IsAutoRun", "0",
         [&] {
             const nv::IniFile registry(c.dir.file("Registry.ini"));
             // Turning autostart off removes the registry value, the desktop autostart entry and
             // the unit file.
             EXPECT_FALSE(registry.valueExists(nv::autoRunSection(), autoRunName));
             EXPECT_FALSE(QFile::exists(nv::autoRunEntryPath(autoRunName)));
             EXPECT_FALSE(QFile::exists(c.dir.file("units/" + nv::autoRunUnitName(autoRunName))));
         }},
        {"CBIsDataRun", [&] { click(p.CBIsDataRun); }, "Ftp", "IsDataRun", "0", {}},
        {"IsShowClientCaption",
         [&] { click(p.IsShowClientCaption); },
         "system",
         "IsShowClientCaption",
         "0",
         {}},
        {"CBIsCheckStart", [&] { click(p.CBIsCheckStart); }, "system", "IsCheckStart", "0", {}},
        {"CBReset", [&] { click(p.CBReset); }, "system", "IsCBReset", "0",
         [&] { EXPECT_TRUE(form.core().TimerReset.isActive()); }}, // only at the next start
        {"TimeReset", [&] { QTest::keyClick(p.TimeReset, Qt::Key_Up); }, "system", "TimeReset", "4:59:59",
         [&] { EXPECT_EQ(form.systemPage().TimeReset(), QTime(4, 59, 59)); }},
        {"CBIsClose on", [&] { click(p.CBIsClose); }, "system", "IsClose", "1",
         [&] { EXPECT_TRUE(form.core().TimerClose.isActive()); }},
        {"CBIsClose off", [&] { click(p.CBIsClose); }, "system", "IsClose", "0",
         [&] { EXPECT_FALSE(form.core().TimerClose.isActive()); }},
        {"DateTime1", [&] { QTest::keyClick(p.DateTime1, Qt::Key_Up); }, "system", "CloseTime", "23:00:00",
         [&] { EXPECT_EQ(form.systemPage().DateTime1(), QTime(23, 0, 0)); }},
        {"CheckBox2", [&] { click(p.CheckBox2); }, "system", "IsSleepServer", "1", {}},
        {"SpinEdit3",
         [&] { QTest::keyClick(p.SpinEdit3, Qt::Key_Up); },
         "system",
         "SleepServerCount",
         "6",
         {}},
    };
    // For each row: act, read the key back from the file, then check the further effect if the row
    // has one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control);
        row.act();
        EXPECT_EQ(c.key(row.section, row.key), row.value);
        if (row.effect)
            row.effect();
    }
}

TEST(ConsolePages, StartUpLoadsThePages)
{
    struct Case
    {
        const char* name;
        QByteArray sysIni;
        int socketPort, sleepCount;
        bool showCaption;
        QString logged;
    };
    // Out-of-range or unreadable values load a bounded or default value and log the raw text once.
    // Port 70000 becomes 65535, "abc" becomes 899 (logged quoted), and a delay of -3 becomes 0.
    const Case cases[] = {
        {"defaults", "", 899, 5, true, {}},
        {"stored values",
         "[system]\r\nSocketPort=8990\r\nSleepServerCount=12\r\nIsShowClientCaption=0\r\n",
         8990,
         12,
         false,
         {}},
        {"port above the range", "[system]\r\nSocketPort=70000\r\n", 65535, 5, true, "SocketPort = 70000"},
        {"port not a number", "[system]\r\nSocketPort=abc\r\n", 899, 5, true, "SocketPort = \"abc\""},
        {"negative delay", "[system]\r\nSleepServerCount=-3\r\n", 899, 0, true, "SleepServerCount = -3"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LogLines log;
        // Every case adds an FTP and a DataBase section, so the same start-up is checked to fill
        // the IP and database pages too.
        Console c(k.sysIni + "[FTP]\r\nIPName=user1\r\n[DataBase]\r\nServer=db-host\r\n");
        nv::SystemSettingsPage& p = c.page();
        EXPECT_EQ(p.SpinEdit2->value(), k.socketPort);
        EXPECT_EQ(p.SpinEdit3->value(), k.sleepCount);
        EXPECT_EQ(p.IsShowClientCaption->isChecked(), k.showCaption);
        EXPECT_EQ(p.CBIsCheckStart->isChecked(), true);
        EXPECT_EQ(p.TimeReset->time(), QTime(3, 59, 59));
        EXPECT_EQ(p.DateTime1->time(), QTime(23, 59, 59));
        if (!k.logged.isEmpty()) {
            // Exactly one matching line is expected, so a value logged twice during start-up fails
            // the test.
            EXPECT_EQ(log.matching(k.logged).size(), 1) << log.lines().join('\n').toStdString();
        }
        // The other two pages were loaded by the start-up too.
        EXPECT_EQ(c.form->TabSheet1()->findChild<QLineEdit*>("TextEdit1")->text(), "user1");
        EXPECT_EQ(c.form->TabDataConnect()->findChild<QComboBox*>("edtServer")->currentText(), "db-host");
        // Times come back in the long time form.
        EXPECT_EQ(c.key("system", "TimeReset"), "3:59:59");
    }
}

TEST(ConsolePages, SaveIpSettingsRestartsTheIpServer)
{
    Console c("[Ftp]\r\nIPFileName=OtherIp.exe\r\n");
    // The IP server is marked running and the recorded calls are cleared, so only the calls made
    // by the save are checked.
    c.runner->run("OtherIp.exe");
    c.runner->calls.clear();
    LogLines log;
    QTest::mouseClick(c.form->TabSheet1()->findChild<QWidget*>("RzBitBtn5"), Qt::LeftButton);
    EXPECT_EQ(log.boxes(), QStringList{"[提示] 修改成功。。"});
    // The save kills the configured IP server first, then starts it again with the switch, and
    // stores IsIPServer=1.
    EXPECT_EQ(c.runner->calls.value(0), "kill OtherIp.exe");
    EXPECT_EQ(c.runner->starts(), QStringList{"start OtherIp.exe /" + nv::StartSwitch()});
    EXPECT_EQ(c.key("FTP", "IsIPServer"), "1");
}

TEST(ConsolePages, EnteringTheIpMessagePageReadsTheLog)
{
    Console c("");
    // The message file is RTF. Its escapes come out as the characters in the expected text, and
    // each `\par` becomes a line break.
    c.dir.writeFile("Log/IpMsg.Msg",
                    "{\\rtf1\\ansi\\ansicpg936 10:00:00\\'a3\\'ba\\'b7\\'fe\\'ce\\'f1\\par}");
    auto* text = c.form->TabIp()->findChild<QTextEdit*>("RichEditIP");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    // Building the page does not read the file; only entering it does.
    EXPECT_EQ(text->toPlainText(), "");
    c.form->PageMain()->setCurrentWidget(c.form->TabIp());
    EXPECT_EQ(text->toPlainText(), QStringLiteral("10:00:00：服务\n"));
    // Re-read each time the page is entered.
    c.dir.writeFile("Log/IpMsg.Msg", "{\\rtf1 second\\par}");
    // Leaving the page first is needed because setting the page that is already current would not
    // count as entering it.
    c.form->PageMain()->setCurrentWidget(c.form->TabState());
    c.form->PageMain()->setCurrentWidget(c.form->TabIp());
    EXPECT_EQ(text->toPlainText(), "second\n");
}

TEST(ConsolePages, RefusedWriteNamesTheFile)
{
    Console c("[system]\r\nIsClose=0\r\n");
    const QString path = c.dir.file("Sys.ini");
    // Root can write a read-only file, so there the write is refused by making the file larger
    // than `nv::IniFile::MaxFileSize`. Otherwise, both the file and its folder are made
    // unwritable, so the file can neither be changed nor replaced.
    if (::geteuid() == 0) {
        // Root writes any file: a file beyond the settings-file size limit is refused instead.
        QFile file(path);
        ASSERT_TRUE(file.resize(nv::IniFile::MaxFileSize + 1));
    } else {
        QFile::setPermissions(path, QFile::ReadOwner);
        QFile::setPermissions(c.dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    }
    LogLines log;
    c.form->show();
    click(c.page().CBIsClose);
    // Write access to the folder is restored before any assertion can stop the test, so the
    // temporary folder can still be removed.
    QFile::setPermissions(c.dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList boxes = log.boxes();
    ASSERT_EQ(boxes.size(), 1) << log.lines().join('\n').toStdString();
    // The error box names both the file and the key that could not be written.
    EXPECT_TRUE(boxes[0].startsWith("[错误]"));
    EXPECT_TRUE(boxes[0].contains("Sys.ini")) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains("IsClose")) << boxes[0].toStdString();

    // The database page: no success message after a refused save.
    log.clear();
    // The database page's save hits the same refused file. It reports the section in its error and
    // shows no success message.
    c.form->TabDataConnect()->findChild<QLineEdit*>("edtTime")->setText("5");
    QTest::mouseClick(c.form->TabDataConnect()->findChild<QWidget*>("BtnSaveData"), Qt::LeftButton);
    ASSERT_EQ(log.boxes().size(), 1);
    EXPECT_TRUE(log.boxes().value(0).startsWith("[错误]")) << log.boxes().value(0).toStdString();
    EXPECT_TRUE(log.boxes().value(0).contains("[DataBase]")) << log.boxes().value(0).toStdString();
    EXPECT_TRUE(log.matching("保存成功").isEmpty());
}

// "消息通信端口" keeps [system] SocketPort, which no program uses: the page says so, and where client
// messages do arrive.
TEST(ConsolePages, MessagePortSaysWhatItIsFor)
{
    // Built on its own, with no console, because the note and tooltip are set when the page is
    // created.
    nv::SystemSettingsPage page;
    ASSERT_NE(page.SocketPortNote, nullptr);
    EXPECT_TRUE(page.SocketPortNote->text().contains(QStringLiteral("没有程序使用")));
    EXPECT_TRUE(page.SocketPortNote->text().contains(QString::number(ConsoleControlPort)));
    // The spin box's tooltip repeats the note, so the purpose of the port is visible from the
    // control itself.
    EXPECT_EQ(page.SpinEdit2->toolTip(), page.SocketPortNote->text());
    // "启用重开服务器(默认勾)" shows ticked before anything is loaded, as its caption says.
    EXPECT_TRUE(page.CBReset->isChecked());
}
