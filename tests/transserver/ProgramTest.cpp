// The NvsoftTransSrv program (registration runs, serving with no arguments, a clean end on SIGTERM and
// SIGINT, the settings file found whatever its case) and its hidden status form, whose rows follow the
// registry: one per entry, sorted by user, gone on logout and when a connection drops.
#include "TransServerProcess.h"
#include "TransTestKit.h"

#include "comserver/IniRegistryStore.h"
#include "transserver/TNvsoftTransRdm.h"
#include "transserver/TransIdentity.h"
#include "transserver/form/TfrmMainTransRDM.h"

#include "tests/support/ProgramProcess.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>

using namespace nv;
using namespace nv::trans;
using nv::test::headerBytes;

namespace {

// Key under which every registration value of the server's class is checked.
const QString kClassKey = "CLSID\\" + kClsid;

// Runs the copied program once with its programs' folder set by NVSOFT_APPDIR and Qt's offscreen
// platform, so no display is needed; returns its exit code, or -1 after a crash or after 10 s,
// when it is killed.
int runOnce(const test::TempAppDir& dir, const QStringList& args, QByteArray* output = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NVSOFT_APPDIR", QDir(dir.path()).absolutePath());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(dir.file("NvsoftTransSrv"), args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    // Standard error is read only after the process ends, so output holds everything it printed.
    if (output)
        *output = p.readAllStandardError();
    // A crash is an abnormal exit whose exit code means nothing, so -1 marks it apart from any
    // code the program returns.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(TransProgram, StartedWithoutArgumentsItRegistersAndServes)
{
    // Starting without arguments writes the class's registration to Registry.ini in its folder,
    // including the endpoint it listens on.
    test::TransServerProcess process(5000);
    com::IniRegistryStore registry(process.dir().file("Registry.ini"));
    EXPECT_EQ(registry.value(kClassKey, "@"), kClassDescription);
    EXPECT_EQ(registry.value(kClassKey, "Sockets"), "1");
    EXPECT_EQ(registry.value(kClassKey, "Web"), "1");
    EXPECT_EQ(registry.value(kClassKey, "AppID"), kClsid);
    EXPECT_EQ(registry.value(kClassKey, "Endpoint"),
              QStringLiteral("127.0.0.1:%1").arg(process.directPort()));
    EXPECT_EQ(registry.value(kProgId + "\\Clsid", "@"), kClsid);
    EXPECT_TRUE(
        registry.keyExists(kClassKey + "\\Implemented Categories\\{13E85B3C-9508-11D2-AB63-00C04FA35CFA}"));
    EXPECT_EQ(process.server().state(), QProcess::Running) << "keeps running with no clients";
}

TEST(TransProgram, RegserverAndUnregserverEndAtOnce)
{
    test::TempAppDir dir;
    dir.copyProgram("NvsoftTransSrv");
    QByteArray said;
    // /regserver registers and exits with 0 without serving, so no endpoint is recorded.
    ASSERT_EQ(runOnce(dir, {"/regserver"}, &said), 0);
    EXPECT_FALSE(said.contains("serving")) << "no form, no serving";
    com::IniRegistryStore registry(dir.file("Registry.ini"));
    EXPECT_EQ(registry.value(kClassKey, "Sockets"), "1");
    EXPECT_EQ(registry.value(kClassKey, "Endpoint"), "");

    // The switch is matched regardless of case and of a dash or slash prefix; unregistering
    // removes the class, ProgId and AppID keys.
    ASSERT_EQ(runOnce(dir, {"-UNREGSERVER"}), 0);
    com::IniRegistryStore after(dir.file("Registry.ini"));
    EXPECT_FALSE(after.keyExists(kClassKey));
    EXPECT_FALSE(after.keyExists(kProgId));
    EXPECT_FALSE(after.keyExists("AppID\\" + kClsid));
}

// Started under a name of this run's own, so nothing that finds programs by name meets another copy.
TEST(TransProgram, TermAndIntEndItCleanlyAndItUsesTheSettingsFileAsItIsNamed)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        test::TempAppDir dir;
        dir.writeFile("Sys.ini", "[TransSrv]\r\nCallbackTimeout=2000\r\n");
        // The name carries this process's pid, so runs in parallel each get their own.
        const QString name = QStringLiteral("NvsoftTransSrv_t%1").arg(QCoreApplication::applicationPid());
        dir.copyProgram("NvsoftTransSrv", name);
        test::ProgramProcess program;
        ASSERT_TRUE(program.start(dir.file(name), {}, dir.path()));
        const auto registered = [&](const char* value) {
            return com::IniRegistryStore(dir.file("Registry.ini")).value(kClassKey, value);
        };
        // Handoff is registered only once serving has begun, so waiting on it avoids signalling a
        // program still starting; it names a file that must exist while serving.
        ASSERT_TRUE(test::WaitUntil([&] { return !registered("Handoff").isEmpty(); }));
        ASSERT_FALSE(registered("Endpoint").isEmpty());
        const QString handOff = registered("Handoff");
        ASSERT_TRUE(QFileInfo::exists(handOff)) << handOff.toStdString();

        ::kill(pid_t(program.process().processId()), signal);
        ASSERT_TRUE(program.process().waitForFinished(10000));
        // A normal exit with code 0 shows the signal ended the event loop and shutdown ran,
        // clearing Endpoint and Handoff and removing the handoff file.
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit)
            << "the loop ended, not the default action";
        EXPECT_EQ(program.process().exitCode(), 0);
        EXPECT_TRUE(registered("Endpoint").isEmpty());
        EXPECT_TRUE(registered("Handoff").isEmpty());
        EXPECT_FALSE(QFileInfo::exists(handOff));
        // Sys.ini was written with this case; finding no other .ini shows the program used that
        // file rather than creating one under its own name or another case.
        EXPECT_EQ(QDir(dir.path()).entryList({"*.ini"}, QDir::Files, QDir::Name),
                  (QStringList{"Registry.ini", "Sys.ini"}))
            << "no second settings file beside the one that is there";
    }
}

class StatusForm : public ::testing::Test
{
protected:
    test::TempAppDir dir;
    std::shared_ptr<test::FakeDelivery> delivery = std::make_shared<test::FakeDelivery>();
    // The server runs inside the test process here, so the form and connections are driven
    // directly rather than over sockets.
    std::shared_ptr<TransServer> server = std::make_shared<TransServer>(delivery, nullptr, 300);

    // Calls through TNvsoftTransRdm::Call with callback name "cb" and an empty context; the
    // assertion returns only from this helper, leaving the test to continue.
    static void call(TNvsoftTransRdm& o, const char* name, const QByteArray& header,
                     const QVariant& params = {})
    {
        QVariant returnData, errorCode;
        o.Call(QString::fromLatin1(name), header, params, QStringLiteral("cb"), returnData, errorCode,
               com::CallContext());
        ASSERT_EQ(errorCode.toInt(), 0) << name;
    }
    // Registry changes reach the form as posted events, so the loop is run once before rows are
    // read.
    static QStringList rowsAfterEvents(const TfrmMainTransRDM& form)
    {
        QApplication::processEvents();
        return form.rows();
    }
};

TEST_F(StatusForm, LooksAsTheServerAlwaysHas)
{
    TfrmMainTransRDM form(*server);
    EXPECT_EQ(form.windowTitle(), "通信服务端");
    EXPECT_EQ(form.size(), QSize(486, 292));
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.trayIconVisible());
    const QTreeWidgetItem* header = form.ListViewOnline()->headerItem();
    EXPECT_EQ(header->text(0), "用户号码号");
    EXPECT_EQ(header->text(1), "IP地址");
    EXPECT_EQ(header->text(2), "是否服务器");
    EXPECT_EQ(form.ListViewOnline()->columnWidth(0), 150);
    EXPECT_EQ(form.ListViewOnline()->columnWidth(1), 100);
    EXPECT_EQ(form.ListViewOnline()->columnWidth(2), 150);
    ASSERT_EQ(form.PopupMenu1()->actions().size(), 2);
    EXPECT_EQ(form.PopupMenu1()->actions()[0]->text(), "退出系统");
    EXPECT_EQ(form.PopupMenu1()->defaultAction()->text(), "显示主窗口");
    // With the tray flag off, choosing the show item leaves the form hidden.
    form.N2Click(); // the tray flag is off: nothing shows
    EXPECT_FALSE(form.isVisible());
    // FormCloseQuery returns false, so an ordinary close is refused.
    EXPECT_FALSE(form.pattern().FormCloseQuery()) << "only the quit item closes it";
}

TEST_F(StatusForm, RowsFollowTheRegistry)
{
    TfrmMainTransRDM form(*server);
    auto a = std::make_unique<TNvsoftTransRdm>(server);
    TNvsoftTransRdm b(server), c(server);
    call(*a, "fireevent", headerBytes("0005", "10.0.0.5"), true);
    call(b, "fireevent", headerBytes("0001", "10.0.0.1"), false);
    call(c, "fireevent", headerBytes("0003", "10.0.0.3"), false);
    call(c, "fireevent", headerBytes("0003", "10.0.0.4"), false);
    // Rows read "user|ip|flag" and are sorted by user, so 0005, registered first, comes last; 0003
    // from two addresses gives two rows, and the fireevent flag becomes the third column.
    EXPECT_EQ(rowsAfterEvents(form),
              (QStringList{"0001|10.0.0.1|否", "0003|10.0.0.3|否", "0003|10.0.0.4|否", "0005|10.0.0.5|是"}));
    // Logging out 0003 on c removes one of its two rows, leaving three.
    call(c, "logout", headerBytes("0003"));
    EXPECT_EQ(rowsAfterEvents(form).size(), 3);
    EXPECT_EQ(rowsAfterEvents(form).filter("0003").size(), 1);
    // Destroying a's object counts as its connection dropping, and its row goes too; the row count
    // then matches the registry's.
    a.reset(); // its connection dropped
    EXPECT_EQ(rowsAfterEvents(form).filter("0005").size(), 0);
    EXPECT_EQ(rowsAfterEvents(form).size(), static_cast<int>(server->OnlineRegistry().Count()));
}

TEST_F(StatusForm, DestroyingTheFormFreesTheRegistry)
{
    // The connection outlives the form, so the drop in count below comes from destroying the form,
    // not the connection.
    TNvsoftTransRdm a(server);
    {
        TfrmMainTransRDM form(*server);
        call(a, "fireevent", headerBytes("0001"), false);
        EXPECT_EQ(server->OnlineRegistry().Count(), 1);
    }
    EXPECT_EQ(server->OnlineRegistry().Count(), 0);
}

} // namespace
