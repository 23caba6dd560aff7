// The page "IP服务器设置" on its own: loading every control from "Sys.ini" (UTF-8 and GB18030 files,
// scrambled keys, spin values out of range), "注册及保存" with its order, scrambling, message and
// restart request, a write the file system refuses, and the groups' enabling rules.
#include "console/ui/pages/IpServerSettingsPage.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/IniFile.h"
#include "foundation/core/PassScramble.h"
#include "tests/support/LogLines.h"
#include "tests/support/TempAppDir.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

using nv::IpServerSettingsPage;
using nv::test::LogLines;
using nv::test::TempAppDir;

namespace {

// Chinese words whose code page bytes are also valid UTF-8.
const QString Service = QStringLiteral("鏈嶅姟");
// The second word whose code page bytes are also valid UTF-8; it is used as a scrambled password
// and as a mail password.
const QString Message = QStringLiteral("娑堟伅");

// Looks up a descendant by object name and type; a missing widget is recorded as a non-fatal
// failure naming the object, and null is still returned.
template <typename T> T* child(QWidget& page, const char* name)
{
    T* child = page.findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

QString text(QWidget& page, const char* name)
{
    return child<QLineEdit>(page, name)->text();
}
bool ticked(QWidget& page, const char* name)
{
    return child<QCheckBox>(page, name)->isChecked();
}

// Finds a group box by its exact title; when no title matches, it records a non-fatal failure and
// returns null.
QGroupBox* group(QWidget& page, const QString& title)
{
    for (QGroupBox* group : page.findChildren<QGroupBox*>())
        if (group->title() == title)
            return group;
    ADD_FAILURE() << "no group " << title.toStdString();
    return nullptr;
}

void click(QCheckBox* box)
{
    // Clicks 6 pixels from the left edge at half the box's height, near the left end of the check
    // box rather than at the centre of the whole widget.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

} // namespace

// Checks the premise behind the two words: their code page bytes pass isValidUtf8, so a file
// holding them can still be read as UTF-8, while the GB18030 case relies on bytes that fail this
// test.
TEST(IpServerSettingsPage, WordsAreValidUtf8InTheCodePage)
{
    for (const QString& word : {Service, Message})
        EXPECT_TRUE(nv::isValidUtf8(nv::EncodeAnsi(word)));
}

TEST(IpServerSettingsPage, LoadsEveryControl)
{
    struct Expected
    {
        QString ipName, ipPass, lyIp, lyUser, lyPass, indexHtml, flag, email, emailPass;
        bool isIpServer, autoReg, notLy, isEmail, onlyLine;
        int refTime;
    };
    struct Case
    {
        const char* name;
        std::optional<QByteArray> file;
        Expected expected;
        QString logged; // a log line that must appear
    };
    // Sets every key, with IPPASS, LYPass and EmailPass scrambled through EncodePass; the page
    // must show all three decoded. IsIPServer=0 is set against a default of true.
    const QString utf8File =
        QStringLiteral("[FTP]\r\nIPName=") + Service + "\r\nIPPASS=" + nv::EncodePass(Message) +
        "\r\nIsIPServer=0\r\nRefTime=30\r\nAutoRegIp=1\r\nLYIP=192.168.1.1\r\nLYUser=admin\r\n"
        "LYPass=" +
        nv::EncodePass(QStringLiteral("r0uter")) +
        "\r\nLYIndexHtml=status.htm\r\nLYIPFlag=wan\r\nNotLY=1\r\nIsEmail=1\r\n"
        "IsOnlyLineEmail=1\r\nEmailAddr=a@qq.com\r\nEmailPass=" +
        nv::EncodePass(Service) + "\r\n";
    // Bytes that are not UTF-8 ("中文" in the code page) make the whole file GB18030.
    const QByteArray gbFile = nv::EncodeAnsi(QStringLiteral("[FTP]\r\nIPName=中文\r\nEmailAddr=") + Service +
                                             QStringLiteral("@qq.com\r\nRefTime=2\r\n"));
    // Empty text and unticked boxes, except for three values: the router index page
    // "userRpm/StatusRpm.htm", the flag "wanPara" and a ticked IP-server box, with RefTime 5.
    const Expected defaults{"",    "",    "",    "",    "", "userRpm/StatusRpm.htm", "wanPara", "", "", true,
                            false, false, false, false, 5};
    // The GB18030 file differs from the defaults only in name and mail address. Its RefTime of 2
    // is shown as 5 and logged as "RefTime = 2".
    Expected gb = defaults;
    gb.ipName = QStringLiteral("中文");
    gb.email = Service + "@qq.com";
    // RefTime 99999 is shown as 1440, the value this case expects, and the original number is
    // logged.
    Expected big = defaults;
    big.refTime = 1440;
    const Case cases[] = {
        {"no file: created, the defaults", std::nullopt, defaults, {}},
        {"UTF-8 file with Chinese values and scrambled keys",
         utf8File.toUtf8(),
         {Service, Message, "192.168.1.1", "admin", "r0uter", "status.htm", "wan", "a@qq.com", Service, false,
          true, true, true, true, 30},
         {}},
        {"GB18030 file; RefTime 2 shows 5", gbFile, gb, QStringLiteral("RefTime = 2")},
        {"RefTime above the range", "[FTP]\nRefTime=99999\n", big, QStringLiteral("RefTime = 99999")},
        {"RefTime not a number", "[FTP]\nRefTime=abc\n", defaults, QStringLiteral("RefTime = \"abc\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempAppDir dir;
        if (c.file)
            dir.writeFile("Sys.ini", *c.file);
        // Created before the page, so lines logged during construction and loading are captured
        // too.
        LogLines log;
        IpServerSettingsPage page(dir.file("Sys.ini"));
        page.LoadIpSettings();
        EXPECT_TRUE(QFile::exists(dir.file("Sys.ini")));
        const Expected& e = c.expected;
        EXPECT_EQ(text(page, "TextEdit1"), e.ipName);
        EXPECT_EQ(text(page, "TextEdit2"), e.ipPass);
        EXPECT_EQ(text(page, "edtLYIP"), e.lyIp);
        EXPECT_EQ(text(page, "edtLYUser"), e.lyUser);
        EXPECT_EQ(text(page, "edtLYPass"), e.lyPass);
        EXPECT_EQ(text(page, "TextEdit3"), e.indexHtml);
        EXPECT_EQ(text(page, "TextEdit4"), e.flag);
        EXPECT_EQ(text(page, "edtEmail"), e.email);
        EXPECT_EQ(text(page, "edtEmailPass"), e.emailPass);
        EXPECT_EQ(ticked(page, "CBIPServer"), e.isIpServer);
        EXPECT_EQ(ticked(page, "CheckBox1"), e.autoReg);
        EXPECT_EQ(ticked(page, "CBNotLY"), e.notLy);
        EXPECT_EQ(ticked(page, "IsEmail"), e.isEmail);
        EXPECT_EQ(ticked(page, "CBIsOnlyLineEmail"), e.onlyLine);
        EXPECT_EQ(child<QSpinBox>(page, "SpinEdit1")->value(), e.refTime);
        if (!c.logged.isEmpty()) {
            EXPECT_EQ(log.matching(c.logged).size(), 1) << log.lines().join('\n').toStdString();
        }
        // Passwords never show as text.
        for (const char* name : {"TextEdit2", "edtLYPass", "edtEmailPass"})
            EXPECT_EQ(child<QLineEdit>(page, name)->echoMode(), QLineEdit::Password) << name;
    }
}

TEST(IpServerSettingsPage, SaveWritesFifteenKeysInOrderThenRestarts)
{
    TempAppDir dir;
    dir.writeFile("Sys.ini", "[system]\r\nIsAutoRun=1\r\n");
    IpServerSettingsPage page(dir.file("Sys.ini"));
    page.LoadIpSettings();
    // Shown, so that the simulated clicks and key presses below reach the widgets.
    page.show();
    child<QLineEdit>(page, "TextEdit1")->setText(Service);
    // Typed key by key, so the value passes through the line edit's input handling rather than
    // setText.
    QTest::keyClicks(child<QLineEdit>(page, "TextEdit2"), QStringLiteral("ip-secret"));
    child<QLineEdit>(page, "edtEmailPass")->setText(Message);
    child<QLineEdit>(page, "edtEmail")->setText(QStringLiteral("me@qq.com"));
    child<QSpinBox>(page, "SpinEdit1")->setValue(12);
    // Ticks CheckBox1, which was unticked after loading, so AutoRegIp is expected as "1".
    click(child<QCheckBox>(page, "CheckBox1"));
    // The router password stays empty.
    QSignalSpy restarts(&page, &IpServerSettingsPage::ipServerRestartRequested);
    LogLines log;
    QTest::mouseClick(page.findChild<QWidget*>("RzBitBtn5"), Qt::LeftButton);

    nv::IniFile ini(dir.file("Sys.ini"));
    // The file must list all fifteen keys in exactly this order after the save.
    const QStringList order = {"IPName",    "IPPASS",    "AutoRegIp", "RefTime",         "IsIPServer",
                               "EmailAddr", "EmailPass", "IsEmail",   "IsOnlyLineEmail", "LYIP",
                               "LYUser",    "LYPass",    "NotLY",     "LYIndexHtml",     "LYIPFlag"};
    EXPECT_EQ(ini.keyNames("FTP"), order);
    EXPECT_EQ(ini.readString("FTP", "IPName", "?"), Service);
    EXPECT_EQ(ini.readString("FTP", "RefTime", "?"), "12");
    EXPECT_EQ(ini.readString("FTP", "AutoRegIp", "?"), "1");
    // IsIPServer is never touched here, so its loaded default of true is saved as "1".
    EXPECT_EQ(ini.readString("FTP", "IsIPServer", "?"), "1");
    EXPECT_EQ(ini.readString("FTP", "NotLY", "?"), "0");
    EXPECT_EQ(ini.readString("FTP", "LYIndexHtml", "?"), "userRpm/StatusRpm.htm");
    // Scrambled, and decoding back.
    EXPECT_NE(ini.readString("FTP", "IPPASS", ""), "ip-secret");
    EXPECT_EQ(nv::DecodePass(ini.readString("FTP", "IPPASS", "")), "ip-secret");
    EXPECT_EQ(nv::DecodePass(ini.readString("FTP", "EmailPass", "")), Message);
    // The router password was left empty, yet its key is still written, with an empty value.
    EXPECT_TRUE(ini.valueExists("FTP", "LYPass"));
    EXPECT_EQ(ini.readString("FTP", "LYPass", "?"), "");
    EXPECT_EQ(ini.readString("system", "IsAutoRun", "?"), "1"); // the rest of the file stays
    EXPECT_EQ(log.boxes(), QStringList{"[提示] 修改成功。。"});
    // A successful save requests exactly one restart of the IP server.
    EXPECT_EQ(restarts.count(), 1);
}

TEST(IpServerSettingsPage, RefusedWriteShowsTheFileAndNoSuccess)
{
    TempAppDir dir;
    const QString path = dir.writeFile("Sys.ini", "[FTP]\r\n");
    IpServerSettingsPage page(path);
    page.LoadIpSettings();
    if (::geteuid() == 0) {
        // Root writes any file: a file beyond the settings-file size limit is refused instead.
        QFile file(path);
        // A size one byte past IniFile::MaxFileSize.
        ASSERT_TRUE(file.resize(nv::IniFile::MaxFileSize + 1));
    } else {
        // The file is made read-only and its directory non-writable, so the save can neither
        // rewrite the file in place nor create a replacement beside it.
        QFile::setPermissions(path, QFile::ReadOwner);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    }
    QSignalSpy restarts(&page, &IpServerSettingsPage::ipServerRestartRequested);
    LogLines log;
    // The save handler is called directly instead of clicking the button.
    page.RzBitBtn5Click();
    // Write access to the directory is restored before any check can end the test, so the
    // temporary directory can still be removed.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList boxes = log.boxes();
    ASSERT_EQ(boxes.size(), 1) << log.lines().join('\n').toStdString();
    // The single box must be an error that names both the file's path and IPName, the key this
    // test expects the message to mention.
    EXPECT_TRUE(boxes[0].startsWith("[错误]")) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(path)) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains("IPName")) << boxes[0].toStdString();
    EXPECT_EQ(log.matching("settings write failed").size(), 1);
    // A failed write must not request a restart.
    EXPECT_EQ(restarts.count(), 0);
}

TEST(IpServerSettingsPage, GroupsEnableByTheirBoxes)
{
    struct Case
    {
        const char* name;
        bool ipServer, isEmail, onlyLine, notLy;
        bool ipGroup, emailGroup;
    };
    // The IP group follows CBIPServer alone. The mail group is enabled when either IsEmail or
    // CBIsOnlyLineEmail is ticked. CBNotLY changes neither group, and the router group stays
    // enabled in every case.
    const Case cases[] = {
        {"design state", true, false, false, false, true, false},
        {"no IP server", false, false, false, false, false, false},
        {"mail lookup", true, true, false, false, true, true},
        {"mail sending", true, false, true, false, true, true},
        {"both mail boxes", false, true, true, false, false, true},
        {"no router alone enables nothing", true, false, false, true, true, false},
        {"no router with mail", true, true, false, true, true, true},
    };
    TempAppDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh page for each case, never loaded, and shown so that clicks are delivered.
        IpServerSettingsPage page(dir.file("Sys.ini"));
        page.show();
        // Clicks a box only when its state differs from the one wanted; the ASSERT returns from
        // this lambda only, so the test body goes on to the next box.
        const auto set = [&](const char* name, bool on) {
            QCheckBox* box = child<QCheckBox>(page, name);
            if (box->isChecked() != on)
                click(box);
            ASSERT_EQ(box->isChecked(), on) << name;
        };
        set("CBIPServer", c.ipServer);
        set("IsEmail", c.isEmail);
        set("CBIsOnlyLineEmail", c.onlyLine);
        set("CBNotLY", c.notLy);
        EXPECT_EQ(group(page, "动态IP服务器设置")->isEnabled(), c.ipGroup);
        EXPECT_EQ(group(page, "使用邮件取IP (QQ邮箱)")->isEnabled(), c.emailGroup);
        EXPECT_TRUE(group(page, "路由器设置")->isEnabled());
    }
    // Clearing IsEmail while the sending box is ticked keeps the mail group.
    IpServerSettingsPage page(dir.file("Sys.ini"));
    page.show();
    // IsEmail on, then the sending box on, then IsEmail off again. The mail group must stay
    // enabled because the sending box is still ticked, so enabling is worked out from both boxes
    // rather than from the last one clicked.
    click(child<QCheckBox>(page, "IsEmail"));
    click(child<QCheckBox>(page, "CBIsOnlyLineEmail"));
    click(child<QCheckBox>(page, "IsEmail"));
    EXPECT_TRUE(group(page, "使用邮件取IP (QQ邮箱)")->isEnabled());
}
