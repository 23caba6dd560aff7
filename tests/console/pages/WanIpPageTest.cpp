// The page "外网IP" on its own against a loopback HTTP server: the page shown, a server that never
// answers, an oversized reply, redirects, addresses that are not web addresses, and a clicked link.
#include "console/ui/pages/WanIpPage.h"

#include "foundation/core/IniFile.h"
#include "tests/support/LogLines.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempAppDir.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

using nv::WanIpPage;
using nv::test::HttpReply;
using nv::test::LogLines;
using nv::test::LoopbackHttpServer;
using nv::test::TempAppDir;

namespace {

// Points [system] WanIpUrl at `url`, enters the page and waits for it to show something.
QString visit(WanIpPage& page, const TempAppDir& dir, const QString& url, int waitMs = 8000)
{
    // The page is expected to take its address from Sys.ini on each visit, so the file is written
    // before navigate() is called.
    nv::IniFile(dir.file("Sys.ini")).writeString("system", "WanIpUrl", url);
    // The spy exists before navigate(), so a signal emitted during that call is already counted.
    QSignalSpy shown(&page, &WanIpPage::shown);
    page.navigate();
    // Waits only when nothing has been shown yet; a timeout becomes a non-fatal failure, and
    // whatever text the page holds is returned anyway.
    if (shown.isEmpty()) {
        EXPECT_TRUE(shown.wait(waitMs)) << url.toStdString();
    }
    return page.text();
}

HttpReply html(const QByteArray& body)
{
    HttpReply reply = HttpReply::text(body);
    // Without this header the body would be served as plain text rather than HTML.
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return reply;
}

} // namespace

TEST(WanIpPage, ShowsThePageAndRedirects)
{
    TempAppDir dir;
    LoopbackHttpServer server;
    WanIpPage page(dir.file("Sys.ini"));

    // The reply holds a script and an image, and the page's text must show neither.
    server.queueReply(html("<html><head><title>IP</title><script>document.write('x')</script></head>"
                           "<body>Current IP Address: 203.0.113.7 <img src=\"/pic.png\"></body></html>"));
    // The picture is not loaded: it stays an empty object in the text.
    EXPECT_EQ(visit(page, dir, server.url("/ip")).remove(QChar(0xFFFC)).trimmed(),
              "Current IP Address: 203.0.113.7");
    // Nothing the page refers to is fetched.
    for (const nv::test::HttpRequest& request : server.requests()) {
        // Every request the server saw is a GET for /ip, so /pic.png was never fetched.
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path(), "/ip");
    }

    // Replies by path, so a request the network layer sends again gets the same answer.
    using Handler = std::function<HttpReply(const QByteArray& path)>;
    struct Case
    {
        const char* name;
        Handler reply;
        QString expected; // the text shown, or its beginning followed by "..."
    };
    // Builds a 302 reply whose Location header is the given path.
    const auto redirect = [](const QByteArray& to) {
        HttpReply reply = HttpReply::text("moved", 302);
        reply.headers = {{"Location", to}};
        return reply;
    };
    // The redirect chain never ends: /start leads to /startx, then to /startxx and so on, and the
    // page must stop after five redirects. Expected texts that begin with ": " have the start
    // address put in front of them.
    const Case cases[] = {
        {"followed redirect",
         [&](const QByteArray& path) {
             return path == "/start" ? redirect("/final") : html("<p>at the end</p>");
         },
         "at the end"},
        {"redirect chain too long", [&](const QByteArray& path) { return redirect(path + "x"); },
         ": more than 5 redirects"},
        {"redirect to another scheme", [&](const QByteArray&) { return redirect("ftp://127.0.0.1/x"); },
         ": ..."},
        {"plain text body", [](const QByteArray&) { return HttpReply::text("198.51.100.2\n"); },
         "198.51.100.2"},
        {"error status", [](const QByteArray&) { return HttpReply::text("gone", 404); }, ": ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer own;
        // A fresh server per case, so handlers and recorded requests do not carry over from one
        // case to the next.
        own.setHandler([&](const nv::test::HttpRequest& request) { return c.reply(request.path()); });
        const QString text = visit(page, dir, own.url("/start")).trimmed();
        QString expected = c.expected;
        // For example, ": more than 5 redirects" becomes own.url("/start") followed by ": more
        // than 5 redirects".
        if (expected.startsWith(": "))
            expected.prepend(own.url("/start"));
        // A trailing "..." makes the check a prefix match: chopped(3) drops the dots, so ": ..."
        // only requires the address followed by ": ".
        if (expected.endsWith("..."))
            EXPECT_TRUE(text.startsWith(expected.chopped(3))) << text.toUtf8().toStdString();
        else
            EXPECT_EQ(text.toUtf8().toStdString(), expected.toUtf8().toStdString());
    }
    // The file scheme is refused, and the refusal is shown as text, which is what lets visit() see
    // the shown signal.
    EXPECT_EQ(visit(page, dir, "file:///etc/hostname"),
              "file:///etc/hostname: only http and https addresses are fetched");
}

TEST(WanIpPage, ServerThatNeverAnswersTimesOut)
{
    TempAppDir dir;
    LoopbackHttpServer server;
    WanIpPage page(dir.file("Sys.ini"));
    // With a 300 ms limit the message must read "0.3 s", while the server holds its reply back for
    // 20 seconds.
    page.setTimeoutForTesting(300);
    HttpReply never = HttpReply::text("late");
    never.delayMs = 20000;
    server.queueReply(never);
    EXPECT_EQ(visit(page, dir, server.url("/slow")), server.url("/slow") + ": no answer within 0.3 s");
}

TEST(WanIpPage, OversizedReplyIsCut)
{
    TempAppDir dir;
    LoopbackHttpServer server;
    WanIpPage page(dir.file("Sys.ini"));
    // The body is three times the limit, plus the "start " prefix.
    QByteArray body(3 * WanIpPage::MaxReplyBytes, 'a');
    body.prepend("start ");
    server.queueReply(HttpReply::text(body));
    LogLines log;
    const QString text = visit(page, dir, server.url("/big"));
    EXPECT_TRUE(text.startsWith("start aaa"));
    // Every byte of the body is ASCII, so the shown length in characters must land between the
    // limit minus 10 and the limit itself.
    EXPECT_LE(text.size(), WanIpPage::MaxReplyBytes);
    EXPECT_GE(text.size(), WanIpPage::MaxReplyBytes - 10);
    // The cut is logged exactly once.
    EXPECT_EQ(log.matching("cut").size(), 1);
}

TEST(WanIpPage, ClickedLinkOpensNothing)
{
    TempAppDir dir;
    LoopbackHttpServer server;
    WanIpPage page(dir.file("Sys.ini"));
    // Shown and exposed, so that cursorRect() returns real on-screen coordinates for the click.
    page.resize(500, 300);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QByteArray body =
        "<p>Your address <a href=\"" + server.url("/other").toUtf8() + "\">details</a></p>";
    server.queueReply(html(body));
    visit(page, dir, server.url("/"));
    auto* browser = page.findChild<QTextBrowser*>("WebBrowser");
    ASSERT_NE(browser, nullptr);
    const QTextCursor found = browser->document()->find("details");
    ASSERT_FALSE(found.isNull());
    QTextCursor inside(browser->document());
    // Two characters into "details", safely inside the link, so the click lands on the anchor and
    // not on its edge.
    inside.setPosition(found.selectionStart() + 2);
    const QPoint at = browser->cursorRect(inside).center();
    // The number of top-level windows before the click, compared after it.
    const int windows = QApplication::topLevelWidgets().size();
    QSignalSpy clicked(browser, &QTextBrowser::anchorClicked);
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, at);
    // Gives any window or fetch the click might trigger time to happen before the checks run.
    QTest::qWait(200);
    EXPECT_EQ(clicked.count(), 1);                                 // the click reached the link ...
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);    // ... and opened no window
    for (const nv::test::HttpRequest& request : server.requests()) // nor fetched anything
        EXPECT_EQ(request.path(), "/");
    // The shown text is unchanged after the click.
    EXPECT_EQ(page.text().trimmed(), "Your address details");
}
