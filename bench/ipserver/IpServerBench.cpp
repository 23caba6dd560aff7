// p50 and p99 of one discovery cycle (router source, three publications, log and settings writes)
// on loopback peers against the same four HTTP requests made directly with libcurl, and of one
// SendIpMail against the same SMTP lines over a raw socket; each also against the direct traffic plus
// the one durable "Sys.ini" write that the cycle and the mail make. Rounds alternate between the
// sides of each pair so that drift of the machine hits both alike.
#include "foundation/core/SettingsFile.h"
#include "ipserver/IpMailer.h"
#include "tests/ipserver/CycleFixture.h"
#include "tests/support/ScriptedSmtpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace nv;
using namespace nv::ip;

namespace {

size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

void curlRequest(const QByteArray& url, const QByteArray& body, bool post)
{
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    if (post) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
    }
    curl_easy_perform(c);
    curl_easy_cleanup(c);
}

QByteArray readReply(int fd)
{
    QByteArray got;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return got;
        got.append(buf, int(n));
        // The last line of a reply has a blank after its code.
        const qsizetype start = got.lastIndexOf('\n', got.size() - 2) + 1;
        if (got.endsWith("\r\n") && got.size() - start >= 4 && got[start + 3] == ' ')
            return got;
    }
}

void rawMail(quint16 port, const QList<QByteArray>& lines)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    readReply(fd);
    bool inData = false;
    for (const QByteArray& l : lines) {
        const QByteArray out = l + "\r\n";
        ::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
        if (inData && l != ".")
            continue;
        inData = readReply(fd).startsWith("354");
    }
    ::close(fd);
}

struct Stats
{
    double p50, p99;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
    return {at(0.50), at(0.99)};
}

void report(const char* what, const std::vector<double>& ours, const std::vector<double>& base, double goal)
{
    const Stats o = stats(ours), b = stats(base);
    std::printf(
        "%-12s ours p50 %.3f ms p99 %.3f ms | direct p50 %.3f ms p99 %.3f ms | ratio p50 %.2fx p99 %.2fx "
        "(goal <= %.1fx)\n",
        what, o.p50, o.p99, b.p50, b.p99, o.p50 / b.p50, o.p99 / b.p99, goal);
}

QByteArray standard(const QByteArray& line)
{
    const QByteArray up = line.toUpper();
    if (up.startsWith("EHLO"))
        return "250-bench\r\n250 AUTH LOGIN\r\n";
    if (up.startsWith("AUTH") || line == QByteArray("from@example.test").toBase64())
        return "334 x\r\n";
    if (line == QByteArray("pw").toBase64())
        return "235 ok\r\n";
    if (up.startsWith("DATA"))
        return "354 go\r\n";
    if (up.startsWith("QUIT"))
        return "221 bye\r\n";
    return "250 ok\r\n";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(20, atoi(argv[1])) : 300;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<double> ours, base, baseWithWrite;
    {
        cycletest::Fixture f;
        std::fclose(stderr); // every step is also logged on stderr; keep the figures readable
        f.core->settings() = IpServerSettings::Load();
        const QByteArray routerUrl = "http://" + f.router.hostPort().toLatin1() + "/userRpm/StatusRpm.htm";
        QList<QByteArray> postUrls;
        for (auto& h : f.hosts)
            postUrls << "http://" + h.hostPort().toLatin1() + "/NVSOFT/RegIP.asp?action=ok";
        const QByteArray body = "filename=shop1&ipaddr=61%2E1%2E1%2E1%0D%0Aippw%0D%0A%0D%0A%0D%0A&";
        for (int i = 0; i < rounds; ++i) {
            WriteIniString(QString(), QStringLiteral("Ftp"), QStringLiteral("IntelIp"), QString());
            QElapsedTimer t;
            t.start();
            f.core->TFTPTimer();
            ours.push_back(double(t.nsecsElapsed()) / 1e6);
            t.restart();
            curlRequest(routerUrl, {}, false);
            for (const QByteArray& u : postUrls)
                curlRequest(u, body, true);
            base.push_back(double(t.nsecsElapsed()) / 1e6);
            WriteIniString(QString(), QStringLiteral("Ftp"), QStringLiteral("IntelIp"),
                           QStringLiteral("61.1.1.1"));
            baseWithWrite.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        report("cycle", ours, base, 2.0);
        report("  +1 write", ours, baseWithWrite, 2.0);
    }
    ours.clear();
    base.clear();
    baseWithWrite.clear();
    {
        nv::test::TempAppDir dir;
        nv::test::ScriptedSmtpServer server;
        server.setReply(standard);
        IpServerSettings s;
        s.SmtpHost = QStringLiteral("127.0.0.1");
        s.SmtpPort = server.port();
        s.SmtpFromAddress = QStringLiteral("from@example.test");
        s.SmtpFromPass = QStringLiteral("pw");
        s.EmailAddr = QStringLiteral("to@example.test");
        IpLog log;
        IpMailer mailer(s, log);
        mailer.SendIpMail(QStringLiteral("61.1.1.1"));
        const QList<QByteArray> lines = server.lines(); // the exact lines one SendIpMail sends
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer t;
            t.start();
            mailer.SendIpMail(QStringLiteral("61.1.1.1"));
            ours.push_back(double(t.nsecsElapsed()) / 1e6);
            t.restart();
            rawMail(server.port(), lines);
            base.push_back(double(t.nsecsElapsed()) / 1e6);
            WriteIniString(QString(), QStringLiteral("Ftp"), QStringLiteral("IntelEmailIp"),
                           QStringLiteral("61.1.1.1"));
            baseWithWrite.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        report("SendIpMail", ours, base, 1.3);
        // The same direct traffic plus the one durable settings write each of them makes (IntelIp
        // once per cycle, IntelEmailIp once per mail): what our code adds beyond that write.
        report("  +1 write", ours, baseWithWrite, 1.3);
    }
    return 0;
}
