// The lookup-settings download against a real FTP server (pyftpdlib) on 127.0.0.1 port 0, plain
// and TLS-required, started and stopped by the test.
#include "foundation/core/PassScramble.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/net/InternetClients.h"
#include "foundation/net/IpConfigDownload.h"
#include "ipserver/AddressSources.h"
#include "tests/ipserver/PythonPeers.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempAppDir.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

using namespace nv;

namespace {

const char* ServerScript = R"PY(
import sys, os
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
home, mode = sys.argv[1], sys.argv[2]
a = DummyAuthorizer(); a.add_user('nv', 'pw', home, perm='elr')
if mode == 'tls':
    h = TLS_FTPHandler; h.certfile = sys.argv[3]; h.tls_control_required = True
else:
    h = FTPHandler
if mode == 'slow':
    d = ThrottledDTPHandler; d.read_limit = 4096; d.write_limit = 4096; h.dtp_handler = d
h.authorizer = a; h.passive_ports = None
s = FTPServer(('127.0.0.1', 0), h)
print(s.address[1], flush=True)
s.serve_forever()
)PY";

// The destructor kills the server and waits up to 3 s, so no server outlives its test.
struct FtpServer
{
    QProcess process;
    int port = 0;
    QString why;
    bool start(test::TempAppDir& dir, const QString& mode, const QString& cert = QString())
    {
        // The script is written into the temporary folder, and the server serves that folder's
        // "home" subfolder.
        const QString script = dir.writeFile(QStringLiteral("ftpd.py"), ServerScript);
        return startPythonPeer(process, {script, dir.file(QStringLiteral("home")), mode, cert}, port, why);
    }
    ~FtpServer()
    {
        process.kill();
        process.waitForFinished(3000);
    }
};

// Exit code 0 from importing the module means the library is installed.
bool havePyFtpd()
{
    return QProcess::execute(systemPython(), {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")}) == 0;
}

// The HTTP* keys point the download at the FTP server. The password is stored through EncodePass,
// so passing "wrong" gives a refused login. HttpBoot "cfg/" matches the home/cfg files that the
// tests write.
void writeNvLib(test::TempAppDir& dir, int port, const QString& password = QStringLiteral("pw"))
{
    dir.writeFile(QStringLiteral("NvLib.ini"),
                  QStringLiteral("[NvLib]\r\nHttpHost=127.0.0.1:%1\r\nHttpUserName=nv\r\nHttpPassword=%2\r\n"
                                 "HttpBoot=cfg/\r\nHttpWWW=http://www.example.test\r\n")
                      .arg(port)
                      .arg(EncodePass(password))
                      .toUtf8());
}

QString sys(const char* key)
{
    return ReadIniString(QString(), "FTP", QLatin1String(key), "<none>");
}

} // namespace

TEST(Ftp, DownloadIpConfigDefaultsAndIniList)
{
    if (!havePyFtpd())
        GTEST_SKIP() << "pyftpdlib missing (scripts/deps installs it)";
    struct Case
    {
        const char* name;
        QByteArray file;
        QString url, begin, end, a, b;
    };
    // A bare [FTP] file gives the default URL, built from HttpWWW, and the markers "[" and "]".
    // IniList copies the keys it lists: empty entries are skipped, a name containing '=' is never
    // written, and a listed key missing from the file is written empty.
    const Case cases[] = {
        {"defaults", "[FTP]\r\n", "http://www.example.test/nvsoft/GetIp.asp", "[", "]", "<none>", "<none>"},
        {"IniList of two",
         "[FTP]\r\nGetIpUrl=http://x.test/ip\r\nBeginStr=<b>\r\nEndStr=</"
         "b>\r\nIniList=KeyA;KeyB\r\nKeyA=1\r\nKeyB=2\r\n",
         "http://x.test/ip", "<b>", "</b>", "1", "2"},
        {"IniList with extra ';' and a hostile name", "[FTP]\r\nIniList=KeyA;;KeyB;Bad=Name;\r\nKeyA=1\r\n",
         "http://www.example.test/nvsoft/GetIp.asp", "[", "]", "1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempAppDir dir;
        dir.writeFile(QStringLiteral("home/cfg/FtpConfig.ini"), c.file);
        dir.writeFile(QStringLiteral("Log/.keep"), "");
        FtpServer server;
        ASSERT_TRUE(server.start(dir, QStringLiteral("plain"))) << server.why.toStdString();
        writeNvLib(dir, server.port);
        EXPECT_TRUE(DownloadIpConfig());
        EXPECT_EQ(sys("GetIpUrl"), c.url);
        EXPECT_EQ(sys("BeginStr"), c.begin);
        EXPECT_EQ(sys("EndStr"), c.end);
        EXPECT_EQ(sys("KeyA"), c.a);
        EXPECT_EQ(sys("KeyB"), c.b);
        EXPECT_EQ(sys("Bad=Name"), QStringLiteral("<none>"));
        // The downloaded copy is kept as Log/FtpTmp.ini.
        EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("Log/FtpTmp.ini"))));
    }
}

TEST(Ftp, RefusedLoginAndOversizedFileChangeNothing)
{
    if (!havePyFtpd())
        GTEST_SKIP() << "pyftpdlib missing";
    test::TempAppDir dir;
    dir.writeFile(QStringLiteral("home/cfg/FtpConfig.ini"), "[FTP]\r\nGetIpUrl=http://x.test/\r\n");
    dir.writeFile(QStringLiteral("Log/.keep"), "");
    FtpServer server;
    ASSERT_TRUE(server.start(dir, QStringLiteral("plain"))) << server.why.toStdString();
    // A refused login returns false and writes no key.
    writeNvLib(dir, server.port, QStringLiteral("wrong"));
    EXPECT_FALSE(DownloadIpConfig());
    EXPECT_EQ(sys("GetIpUrl"), QStringLiteral("<none>"));

    writeNvLib(dir, server.port);
    // A file of 1024 × 1024 + 10 bytes, just over 1 MiB, is refused; the old local copy stays and
    // no key is written.
    dir.writeFile(QStringLiteral("home/cfg/FtpConfig.ini"), "[FTP]\r\n" + QByteArray(1024 * 1024 + 10, 'x'));
    dir.writeFile(QStringLiteral("Log/FtpTmp.ini"), "old copy");
    EXPECT_FALSE(DownloadIpConfig());
    EXPECT_EQ(dir.readFile(QStringLiteral("Log/FtpTmp.ini")), "old copy");
    EXPECT_EQ(sys("GetIpUrl"), QStringLiteral("<none>"));
}

TEST(Ftp, CutTransferKeepsTheOldCopy)
{
    if (!havePyFtpd())
        GTEST_SKIP() << "pyftpdlib missing";
    test::TempAppDir dir;
    // About 200 KB at 4096 bytes per second takes far longer than 1.5 s, so the server dies
    // mid-transfer. The file is placed both in home and in home/cfg.
    dir.writeFile(QStringLiteral("home/FtpIp138Config.ini"), "[FTP]\r\n" + QByteArray(200000, ';'));
    dir.writeFile(QStringLiteral("home/cfg/FtpIp138Config.ini"), "[FTP]\r\n" + QByteArray(200000, ';'));
    dir.writeFile(QStringLiteral("Log/FtpIp138Tmp.ini"), "old copy");
    FtpServer server;
    ASSERT_TRUE(server.start(dir, QStringLiteral("slow"))) << server.why.toStdString();
    writeNvLib(dir, server.port);
    const qint64 pid = server.process.processId();
    // SIGKILL after 1.5 s cuts the transfer with no orderly close.
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::kill(pid_t(pid), SIGKILL);
    });
    ip::AddressSources sources([] { return QStringList(); });
    // The cut transfer gives false, keeps the old copy and leaves IpLookupUrl empty.
    EXPECT_FALSE(sources.LoadIpLookupConfigByFtp());
    killer.join();
    EXPECT_EQ(dir.readFile(QStringLiteral("Log/FtpIp138Tmp.ini")), "old copy");
    EXPECT_TRUE(sources.IpLookupUrl.isEmpty());
}

TEST(Ftp, TlsRequiredServerWorks)
{
    if (!havePyFtpd() || QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        GTEST_SKIP() << "pyftpdlib or openssl missing";
    test::TempAppDir dir;
    const QString pem = dir.file(QStringLiteral("cert.pem"));
    // Writes the certificate that the TLS server is started with.
    ASSERT_TRUE(makeFixtureCertificate(pem));
    dir.writeFile(QStringLiteral("home/cfg/FtpIp138Config.ini"),
                  "[FTP]\r\nGetIpUrl=http://127.0.0.1:1/ip\r\nBeginStr=[\r\nEndStr=]\r\n");
    dir.writeFile(QStringLiteral("Log/.keep"), "");
    FtpServer server;
    ASSERT_TRUE(server.start(dir, QStringLiteral("tls"), pem)) << server.why.toStdString();
    writeNvLib(dir, server.port);
    ip::AddressSources sources([] { return QStringList(); });
    // The certificate is not in the system's store: reported, and the exchange goes on encrypted.
    EXPECT_TRUE(sources.LoadIpLookupConfigByFtp());
    EXPECT_EQ(sources.IpLookupUrl, QStringLiteral("http://127.0.0.1:1/ip"));
    EXPECT_EQ(sources.IpLookupBegin, QStringLiteral("["));
}

TEST(Ftp, LoginNeverThroughAProxyFromTheEnvironment)
{
    if (!havePyFtpd())
        GTEST_SKIP() << "pyftpdlib missing";
    test::TempAppDir dir;
    dir.writeFile(QStringLiteral("home/cfg/FtpIp138Config.ini"),
                  "[FTP]\r\nGetIpUrl=http://127.0.0.1:1/ip\r\n");
    dir.writeFile(QStringLiteral("Log/.keep"), "");
    FtpServer server;
    ASSERT_TRUE(server.start(dir, QStringLiteral("plain"))) << server.why.toStdString();
    writeNvLib(dir, server.port);
    test::LoopbackHttpServer proxy;
    const QByteArray proxyUrl = proxy.url(QStringLiteral("")).toLatin1();
    // The FTP and catch-all proxy variables point at a loopback proxy, and nullopt removes both
    // spellings of the no-proxy variable, so no exception for loopback applies.
    const test::ScopedEnv ftp("ftp_proxy", proxyUrl), all("ALL_PROXY", proxyUrl),
        noProxy("no_proxy", std::nullopt), noProxyUpper("NO_PROXY", std::nullopt);
    ip::AddressSources sources([] { return QStringList(); });
    EXPECT_TRUE(sources.LoadIpLookupConfigByFtp());
    EXPECT_EQ(sources.IpLookupUrl, QStringLiteral("http://127.0.0.1:1/ip"));
    // The proxy must see no connection at all.
    EXPECT_EQ(proxy.connectionCount(), 0) << "the FTP login went to the proxy";
}
