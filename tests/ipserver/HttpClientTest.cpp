// The shared HTTP client's rules on a loopback server: only web URLs, statuses, caps, time-outs,
// and the router source: its credentials and browser fields reach the router and nothing else.
#include "foundation/net/HttpClient.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/net/InternetClients.h"
#include "ipserver/AddressSources.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempAppDir.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace nv;
using nv::test::HttpReply;
using nv::test::LoopbackHttpServer;

// Tests the shared HTTP client and the address sources built on it, each against loopback servers
// that record what they receive. HttpClient must refuse anything but web URLs before any traffic,
// and must fail on error statuses, redirects, oversized bodies, stalls and cut bodies. The router
// source must send its credentials and browser-like headers to the router alone, and must bypass
// any proxy named in the environment. The lookup page, by contrast, must honour that proxy. The
// adapter source writes the adapter list to a log file and picks an address from it by a
// configurable marker.
TEST(HttpClient, RefusesWhatIsNotAWebUrlWithoutTraffic)
{
    // The cases are an empty string, a word with no scheme, and the file, ftp and gopher schemes;
    // each must fail with the "not an http" error, and no server exists here to receive a request.
    for (const char* url : {"", "A", "file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        const HttpResult r = HttpClient().get(QString::fromLatin1(url));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(QLatin1String("not an http"))) << r.error.toStdString();
    }
}

TEST(HttpClient, StatusRedirectCapAndStall)
{
    LoopbackHttpServer server;
    // The 1001-byte body fails with "larger than 1000", which matches the third value; the 3000 ms
    // stall must fail within the 2500 ms bound checked below.
    HttpClient client(TransferLimits{2000, 500, 1000});
    struct Case
    {
        const char* name;
        HttpReply reply;
        bool ok;
        QString errorPart;
    };
    // The Location points at port 1 on loopback, so following the redirect could not succeed; the
    // case expects the 302 itself as the error.
    HttpReply redirect = HttpReply::text("", 302);
    redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("http://127.0.0.1:1/")));
    HttpReply stall = HttpReply::text("late");
    stall.stallAfterHeadersMs = 3000;
    // The server ends the connection after 100 of the 800 body bytes, so the client gets a short
    // body that it must treat as a failure.
    HttpReply cut = HttpReply::text(QByteArray(800, 'a'));
    cut.cutAfterBytes = 100;
    // An empty errorPart matches every error, because QString::contains("") is true, so for the
    // stall and cut cases only ok is checked.
    const Case cases[] = {
        {"200", HttpReply::text("hi"), true, ""},
        {"404 fails", HttpReply::text("no", 404), false, "status 404"},
        {"redirect not followed", redirect, false, "status 302"},
        {"over the cap", HttpReply::text(QByteArray(1001, 'a')), false, "larger than 1000"},
        {"stalled body ends at the total time-out", stall, false, ""},
        {"cut body", cut, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replies are queued one at a time, so each get receives the reply queued just before it.
        server.queueReply(c.reply);
        QElapsedTimer t;
        t.start();
        const HttpResult r = client.get(server.url(QStringLiteral("/x")));
        EXPECT_EQ(r.ok, c.ok) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(c.errorPart)) << r.error.toStdString();
        // The bound covers every case, so the 3000 ms stall passes only if the client gives up on
        // its own before the server resumes.
        EXPECT_LT(t.elapsed(), 2500);
    }
}

TEST(RouterSource, CredentialsAndFieldsReachOnlyTheRouter)
{
    test::TempAppDir dir;
    LoopbackHttpServer router, other;
    // The walk looks in the array after the marker, and the expected result is its one quoted
    // entry shaped like an address.
    HttpReply page = HttpReply::text("<script>var wanPara = new Array(1, \"0\", \"61.2.3.4\", 0);</script>");
    // The body is sent gzip-compressed, so the expected address below proves that the client
    // decodes it.
    page.gzip = true;
    router.queueReply(page);
    // A default reply answers any number of requests, so the lookup may make as many as it likes.
    other.setDefaultReply(HttpReply::text("[1.1.1.1]"));

    ip::AddressSources sources([] { return QStringList(); });
    // The sentinel means that a success has to overwrite ipText.
    QString ipText = QStringLiteral("untouched");
    ASSERT_TRUE(sources.GetRouterWanIp(router.hostPort(), QStringLiteral("admin"), QStringLiteral("s3cret"),
                                       QStringLiteral("userRpm/StatusRpm.htm"), QStringLiteral("wanPara"),
                                       ipText));
    EXPECT_EQ(ipText, QStringLiteral("61.2.3.4")) << "the gzip page is decoded before the walk";
    const auto req = router.requests().value(0);
    EXPECT_EQ(req.target, "/userRpm/StatusRpm.htm");
    // Basic authentication is the base64 of "user:password".
    EXPECT_EQ(req.header("Authorization"), "Basic " + QByteArray("admin:s3cret").toBase64());
    EXPECT_EQ(req.header("Accept-Encoding"), "gzip,deflate");
    EXPECT_EQ(req.header("Accept-Language"), "zh-cn,zh,q=0.5");
    EXPECT_EQ(req.header("Referer"), "http://" + router.hostPort().toLatin1() + "/");

    // Every later request of the process: none of the router's fields or credentials.
    sources.IpLookupUrl = other.url(QStringLiteral("/lookup"));
    sources.IpLookupBegin = QStringLiteral("[");
    sources.IpLookupEnd = QStringLiteral("]");
    EXPECT_EQ(sources.GetIpFromConfiguredUrl(), QStringLiteral("1.1.1.1"));
    for (const auto& r : other.requests()) {
        EXPECT_FALSE(r.hasHeader("Authorization"));
        EXPECT_FALSE(r.hasHeader("Accept-Language"));
        EXPECT_FALSE(r.hasHeader("Accept-Charset"));
        // A User-Agent may be sent, but it must not be the browser-like one that the router
        // receives.
        EXPECT_FALSE(r.header("User-Agent").contains("Firefox"));
    }
}

TEST(RouterSource, NeverThroughAProxyFromTheEnvironment)
{
    test::TempAppDir dir;
    LoopbackHttpServer router, proxy, lookup;
    router.setDefaultReply(HttpReply::text("var wanPara = new Array(\"x\", \"61.2.3.4\");"));
    // The proxy answers with a different address, so a proxied router request would show up in
    // ipText as well as in the proxy's count.
    proxy.setDefaultReply(HttpReply::text("var wanPara = new Array(\"x\", \"66.6.6.6\");"));
    lookup.setDefaultReply(HttpReply::text("[61.5.5.5]"));
    const QByteArray proxyUrl = proxy.url(QStringLiteral("")).toLatin1();
    // Both the lowercase and the ALL_PROXY forms point at the proxy, and both no_proxy spellings
    // are unset so that loopback is not exempted.
    const test::ScopedEnv http("http_proxy", proxyUrl), all("ALL_PROXY", proxyUrl),
        noProxy("no_proxy", std::nullopt), noProxyUpper("NO_PROXY", std::nullopt);

    ip::AddressSources sources([] { return QStringList(); });
    QString ipText;
    ASSERT_TRUE(sources.GetRouterWanIp(router.hostPort(), QStringLiteral("admin"), QStringLiteral("s3cret"),
                                       QStringLiteral("userRpm/StatusRpm.htm"), QStringLiteral("wanPara"),
                                       ipText));
    EXPECT_EQ(ipText, QStringLiteral("61.2.3.4"));
    EXPECT_EQ(router.requestCount(), 1);
    EXPECT_EQ(proxy.requestCount(), 0) << "the router's password went to the proxy";

    // The lookup pages are on the internet: they honour the proxy that the environment names.
    sources.IpLookupUrl = lookup.url(QStringLiteral("/lookup"));
    sources.IpLookupBegin = QStringLiteral("[");
    sources.IpLookupEnd = QStringLiteral("]");
    proxy.setDefaultReply(HttpReply::text("[61.7.7.7]"));
    EXPECT_EQ(sources.GetIpFromConfiguredUrl(), QStringLiteral("61.7.7.7"));
    // A request through an HTTP proxy carries the absolute URL as its target, and that URL is the
    // lookup server's.
    EXPECT_EQ(proxy.requests().value(0).target, lookup.url(QStringLiteral("/lookup")).toLatin1());
    EXPECT_EQ(lookup.requestCount(), 0);
}

TEST(RouterSource, RefusedOrMissingMarkerOrGarbage)
{
    test::TempAppDir dir;
    LoopbackHttpServer router;
    ip::AddressSources sources([] { return QStringList(); });
    QString ipText = QStringLiteral("untouched");
    // A 401 makes the call return false and leaves the sentinel in place.
    router.queueReply(HttpReply::text("denied", 401));
    EXPECT_FALSE(sources.GetRouterWanIp(router.hostPort(), "u", "p", "s.htm", "wanPara", ipText));
    EXPECT_EQ(ipText, QStringLiteral("untouched"));
    // The page has no marker, yet the quoted address is still found and returned.
    router.queueReply(HttpReply::text("\"a\" \"5.6.7.8\" no marker here"));
    EXPECT_TRUE(sources.GetRouterWanIp(router.hostPort(), "u", "p", "s.htm", "wanPara", ipText));
    EXPECT_EQ(ipText, QStringLiteral("5.6.7.8"));
}

TEST(AdapterSource, ListWrittenAndReadByTheMarker)
{
    struct Case
    {
        const char* name;
        QStringList adapters;
        QString marker; // empty: the default
        QString want;
    };
    const Case cases[] = {
        {"first interface in kernel order", {"10.1.2.3", "192.168.0.5"}, "", "10.1.2.3"},
        {"no interface", {}, "", ""},
        {"marker that no line holds", {"10.1.2.3"}, "Physical Address", ""},
        {"a shorter marker still finds the line", {"172.16.0.9"}, "IP Address", "172.16.0.9"},
    };
    // A fresh TempAppDir per case means that the settings and the log file start empty each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempAppDir dir;
        // Only a non-empty marker is written to the Ftp section, so the other cases use the
        // default.
        if (!c.marker.isEmpty())
            WriteIniString(QString(), "Ftp", "LocalIPFlag", c.marker);
        // The lambda captures c by reference, so every call returns this case's list.
        ip::AddressSources sources([&] { return c.adapters; });
        // A marker found on no written line yields empty, and "IP Address" matches because it is a
        // prefix of the written label.
        EXPECT_EQ(sources.GetLocalIpFromIpconfig(), c.want);
        // The log file must start with the first adapter in the shown label format, ending in
        // CRLF; with no adapters, startsWith of an empty array is always true.
        EXPECT_TRUE(dir.readFile(QStringLiteral("Log/LocalIP.txt"))
                        .startsWith(c.adapters.isEmpty() ? QByteArray()
                                                         : "   IP Address. . . . . . . . . . . . : " +
                                                               c.adapters.first().toLatin1() + "\r\n"));
    }
}
