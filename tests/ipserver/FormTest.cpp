// The IP server's program logic with its form: the start-up step's order, the discovery interval,
// the missing "Log/" folder, and no window or icon with the tray flag off.
#include "foundation/core/SettingsFile.h"
#include "ipserver/IpServerCore.h"
#include "ipserver/IpServerSettings.h"
#include "ipserver/form/TfrmIpServer.h"
#include "tests/support/TempAppDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::ip;

namespace {

// Every echo times out after 1000 ms.
class QuietProber : public EchoProber
{
public:
    std::optional<EchoReply> echo(const QString&, const QByteArray&, int) override
    {
        return EchoReply{false, 1000, 0, {}};
    }
};

// Each timer start is recorded as text with its interval, so the test can check which timers
// started and in what order.
class RecordingTimers : public IpTimers
{
public:
    QStringList events;
    void startDiscovery(int ms) override { events << QStringLiteral("discovery %1").arg(ms); }
    void startEmail(int ms) override { events << QStringLiteral("email %1").arg(ms); }
};

} // namespace

TEST(Program, DiscoveryIntervalTable)
{
    struct Case
    {
        const char* name;
        QString value;
        int wantMs;
    };
    // RefTime is in minutes: 10 gives 600000 ms, while zero, negative, non-numeric or missing
    // values fall back to 300000.
    const Case cases[] = {
        {"0", "0", 300000},   {"negative", "-3", 300000}, {"not a number", "abc", 300000},
        {"10", "10", 600000}, {"missing", "", 300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempAppDir dir;
        WriteIniString(QString(), "FTP", "AutoRegIp", "1");
        if (!c.value.isEmpty())
            WriteIniString(QString(), "FTP", "RefTime", c.value);
        const IpServerSettings s = IpServerSettings::Load();
        EXPECT_EQ(IpServerSettings::discoveryIntervalMs(s.RefTime), c.wantMs);
    }
}

TEST(Program, StartupStepOrder)
{
    test::TempAppDir dir;
    WriteIniString(QString(), "FTP", "AutoRegIp", "1");
    // RefTime 7 gives a discovery interval of 7 × 60000 = 420000 ms.
    WriteIniString(QString(), "FTP", "RefTime", "7");
    // IsOnlyLineEmail, with IntelEmailIp set beforehand, makes the mail check's line the last one;
    // start-up clears IntelEmailIp.
    WriteIniString(QString(), "FTP", "IsOnlyLineEmail", "1");
    WriteIniString(QString(), "Ftp", "IntelEmailIp", "9.9.9.9");
    RecordingTimers timers;
    QuietProber prober;
    IpServerCore::Deps deps;
    deps.prober = &prober;
    deps.timers = &timers;
    deps.adapters = [] { return QStringList(); };
    IpServerCore core(deps);
    QStringList order;
    core.log().onClear = [&] { order << QStringLiteral("clear"); };
    // Each line is recorded without its time, that is, from just after the full-width colon
    // U+FF1A.
    core.log().onLine = [&](const QString& l) { order << l.mid(l.indexOf(QChar(0xFF1A)) + 1); };
    core.FormCreate();
    core.Timer1Timer();
    // The discovery timer starts before the 1800000 ms mail timer.
    EXPECT_EQ(timers.events, QStringList({"discovery 420000", "email 1800000"}));
    // clear (start-up), then the cycle (clear, its lines), then the mail check's clear and line.
    ASSERT_GE(order.size(), 5);
    EXPECT_EQ(order.value(0), QStringLiteral("clear"));
    EXPECT_EQ(order.value(1), QStringLiteral("clear"));
    EXPECT_TRUE(order.value(2).startsWith(QStringLiteral("动态IP名称：")));
    EXPECT_EQ(order.last(), QStringLiteral("由于使用发送邮件来得到IP，所以没有IP。"));
    EXPECT_EQ(ReadIniString(QString(), "Ftp", "IntelEmailIp", "<none>"), QString()) << "cleared at start-up";
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("Log/IpMsg.Msg")))) << "the missing Log/ was created";
}

// The port rule of every program: an SMTP port that is no port stops the start-up with a line naming
// the file, section and key, instead of mailing to port 25.
TEST(Program, ASmtpPortThatIsNoPortStopsTheStartUpNamed)
{
    test::TempAppDir dir;
    // Writing Oper_Log.txt also creates Log; the port error is expected in that file.
    dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), QByteArray());
    WriteIniString(QString(), "FTP", "AutoRegIp", "1");
    WriteIniString(QString(), "FTP", "SmtpPort", "25x");
    RecordingTimers timers;
    QuietProber prober;
    IpServerCore::Deps deps;
    deps.prober = &prober;
    deps.timers = &timers;
    deps.adapters = [] { return QStringList(); };
    IpServerCore core(deps);
    core.FormCreate();
    core.Timer1Timer();
    // Once the port is refused, no timer starts.
    EXPECT_TRUE(timers.events.isEmpty()) << timers.events.join(' ').toStdString();
    const QString operLog = QString::fromUtf8(dir.readFile(QStringLiteral("Log/Oper_Log.txt")));
    // The line names the settings file path, the section, the key and the raw value.
    EXPECT_TRUE(operLog.contains(settingsFilePath(QString()) +
                                 QStringLiteral(" [FTP] SmtpPort \"25x\" is not a port")))
        << operLog.toStdString();
}

TEST(Program, TrayOffNoWindowNoIconAndClearsIntelIp)
{
    test::TempAppDir dir;
    // Building the form clears a stored IntelIp.
    WriteIniString(QString(), "Ftp", "IntelIp", "1.2.3.4");
    QuietProber prober;
    IpServerCore::Deps deps;
    deps.prober = &prober;
    // No tray setting is written, so the form starts hidden and shows no tray icon.
    TfrmIpServer form(deps);
    EXPECT_FALSE(form.trayOn());
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.trayIconVisible());
    EXPECT_EQ(ReadIniString(QString(), "Ftp", "IntelIp", "<none>"), QString());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("动态IP服务器"));
    // The one-shot start-up step runs from the event loop and writes an empty log.
    QElapsedTimer t;
    t.start();
    // The event loop runs for 100 ms so the queued start-up step gets its turn.
    while (t.elapsed() < 100)
        QCoreApplication::processEvents();
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("Log/IpMsg.Msg"))));
    // AutoRegIp is not written in this test, so the discovery timer stays inactive.
    EXPECT_FALSE(form.discoveryTimer().isActive()) << "AutoRegIp off: no discovery timer";
}
