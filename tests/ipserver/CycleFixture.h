// The discovery cycle's test bench: three loopback publication hosts (which also serve the lookup
// script), a loopback router, a fake prober and a fixed clock, in a temporary programs' folder.
#pragma once

#include "foundation/core/ConnectSettings.h"
#include "foundation/core/SettingsFile.h"
#include "ipserver/IpServerCore.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempAppDir.h"

#include <array>
#include <memory>

namespace nv::ip::cycletest {

using nv::test::HttpReply;
using nv::test::HttpRequest;
using nv::test::LoopbackHttpServer;

// Prober counts its echoes. When answers is set it replies in 2 ms with 20 bytes and echoes the
// payload back; otherwise it reports a 1000 ms timeout.
class Prober : public EchoProber
{
public:
    bool answers = false;
    int echoes = 0;
    std::optional<EchoReply> echo(const QString&, const QByteArray& payload, int) override
    {
        ++echoes;
        return answers ? EchoReply{true, 2, 20, payload} : EchoReply{false, 1000, 0, {}};
    }
};

struct Fixture
{
    nv::test::TempAppDir dir;
    std::array<LoopbackHttpServer, 3> hosts;
    LoopbackHttpServer router;
    Prober prober;
    // The handlers read this array through this on each request, so a test can change it after
    // construction and before runCycle.
    std::array<int, 3> publishStatus{200, 200, 200};
    // The default page has no bracketed address, so the lookup script yields nothing unless a test
    // sets this.
    QByteArray scriptPage = "no address";
    std::unique_ptr<IpServerCore> core;

    Fixture()
    {
        QByteArray nvlib = "[NvLib]\r\n";
        for (int i = 0; i < 3; ++i) {
            nvlib +=
                "IpPublishHost" + QByteArray::number(i + 1) + "=" + hosts[i].hostPort().toLatin1() + "\r\n";
            // The paths are compared case-insensitively. The publication path answers with this
            // host's status, the lookup path with scriptPage, and any other path with 404.
            hosts[i].setHandler([this, i](const HttpRequest& r) {
                if (r.path().compare("/NVSOFT/RegIP.asp", Qt::CaseInsensitive) == 0)
                    return HttpReply::text("ok", publishStatus[i]);
                if (r.path().compare("/nvsoft/getip.asp", Qt::CaseInsensitive) == 0)
                    return HttpReply::text(scriptPage);
                return HttpReply::text("?", 404);
            });
        }
        dir.writeFile(QStringLiteral("NvLib.ini"), nvlib);
        // Writing a placeholder file creates the Log folder.
        dir.writeFile(QStringLiteral("Log/.keep"), "");
        // The global ConnectRec is reset before it is filled, so no fixture inherits values from
        // an earlier one.
        resetConnectSettings();
        ConnectRec.IPName = QStringLiteral("shop1");
        ConnectRec.IPPASS = QStringLiteral("ippw");
        ConnectRec.DataBase = QStringLiteral("NvData");
        ConnectRec.Pass = QStringLiteral("dbpw");
        sys("LYIP", router.hostPort());
        router.setDefaultReply(HttpReply::text("var wanPara = new Array(\"x\", \"61.1.1.1\");"));
        IpServerCore::Deps deps;
        deps.prober = &prober;
        deps.resolver = [](const QString& h) { return h; };
        deps.adapters = [] { return QStringList{QStringLiteral("58.7.7.7")}; };
        // The fixed clock gives every log line the 9:05:07 prefix that CycleTest checks.
        deps.clock = [] { return QTime(9, 5, 7); };
        core = std::make_unique<IpServerCore>(deps);
        // FormCreate runs here, so the setUp functions change settings after it; runCycle reloads
        // them.
        core->FormCreate();
    }
    void sys(const char* key, const QString& value, const char* section = "FTP")
    {
        WriteIniString(QString(), QLatin1String(section), QLatin1String(key), value);
    }
    QString sysValue(const char* key)
    {
        return ReadIniString(QString(), "Ftp", QLatin1String(key), "<none>");
    }
    void runCycle()
    {
        // Reloading first lets settings written through sys after construction take effect in this
        // cycle.
        core->settings() = IpServerSettings::Load();
        core->TFTPTimer();
    }
    // Every POST to any of the three hosts counts, failed publications included.
    int publications() const
    {
        int n = 0;
        for (const auto& h : hosts)
            for (const auto& r : h.requests())
                n += r.method == "POST";
        return n;
    }
};

} // namespace nv::ip::cycletest
