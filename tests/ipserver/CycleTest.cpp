// The discovery cycle end to end on loopback web hosts with a fake prober and a fixed clock:
// exact log lines, "Sys.ini" keys, files and requests.
#include "foundation/core/AnsiText.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/texts/RtfWriter.h"
#include "ipserver/IpServerCore.h"
#include "ipserver/RegisterIp.h"
#include "tests/ipserver/CycleFixture.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempAppDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::ip;
using nv::test::HttpReply;
using nv::test::HttpRequest;
using nv::test::LoopbackHttpServer;

namespace {

using nv::ip::cycletest::Fixture;

// Cases whose stored IntelIp equals the address found expect this line last.
const QString Same = QStringLiteral("由于与之前得到的IP地址相同，服务终止.....");

} // namespace

TEST(Cycle, FirstCycleFindsPublishesAndLogs)
{
    Fixture f;
    // With the defaults, the router's reply gives the address and it is published to all three
    // hosts.
    f.runCycle();
    const QStringList want = {
        QStringLiteral("动态IP名称：shop1"),
        QStringLiteral("准备连接IP服务器。。。"),
        QStringLiteral("得到路由器外网IP：61.1.1.1"),
        QStringLiteral("得到外网IP：61.1.1.1"),
        QStringLiteral("开始连接服务器。。。"),
        QStringLiteral("服务器1--IP处理完成(Http)！新的IP：61.1.1.1"),
        QStringLiteral("服务器2--IP处理完成(Http)！新的IP：61.1.1.1"),
        QStringLiteral("服务器3--IP处理完成(Http)！新的IP：61.1.1.1"),
    };
    // texts() holds the lines without their time; lines() keeps the clock prefix and the
    // full-width colon U+FF1A.
    EXPECT_EQ(f.core->log().texts(), want);
    EXPECT_EQ(f.core->log().lines().value(0), QStringLiteral("9:05:07\uFF1A动态IP名称：shop1"));
    // No echo is sent when no earlier address is stored.
    EXPECT_EQ(f.prober.echoes, 0) << "no echo while IntelIp is empty";
    EXPECT_EQ(f.sysValue("IntelIp"), QStringLiteral("61.1.1.1"));
    for (const auto& h : f.hosts) {
        const auto posts = h.requests();
        ASSERT_EQ(posts.size(), 1);
        EXPECT_EQ(posts[0].target, "/NVSOFT/RegIP.asp?action=ok");
        EXPECT_EQ(posts[0].header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(posts[0].header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; CIBA)");
        // The form body carries the IP name as filename; ipaddr carries the address, the password
        // and two empty lines, each ended by CRLF and percent-encoded ('.' as %2E). It is the same
        // text as the per-name file.
        EXPECT_EQ(posts[0].body, "filename=shop1&ipaddr=61%2E1%2E1%2E1%0D%0Aippw%0D%0A%0D%0A%0D%0A&");
    }
    // The two empty lines are the database login, left blank unless IsPublishDbLogin is on.
    EXPECT_EQ(f.dir.readFile(QStringLiteral("Log/shop1.txt")), "61.1.1.1\r\nippw\r\n\r\n\r\n");
    const QByteArray rtf = f.dir.readFile(QStringLiteral("Log/IpMsg.Msg"));
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    // The log is rewritten as RTF after each line; finding the last line escaped in the file shows
    // that the final write held all of them.
    EXPECT_TRUE(rtf.contains(RtfWriter::escapeText(f.core->log().lines().last())))
        << "the last write holds every line";
}

TEST(Cycle, EdgeCases)
{
    struct Case
    {
        const char* name;
        std::function<void(Fixture&)> setUp;
        QStringList wantTexts; // after the two opening lines
        QString wantIntelIp;
        int wantPublications;
        QString wantFile; // "" = no per-name file
    };
    // These suffixes follow "服务器" and a number from 1 to 3, in host order.
    const QString ok = QStringLiteral("--IP处理完成(Http)！新的IP：61.1.1.1");
    const QString failed = QStringLiteral("--IP处理失败(Http)！");
    // Each case builds a fresh Fixture, applies setUp and runs one cycle. It then compares the log
    // after its two opening lines, IntelIp, the POST count and the one remaining .txt file in Log.
    const Case cases[] = {
        {"old address answers, IsEmail off",
         [](Fixture& f) {
             // The stored address answers an echo, so the expected lines show no router lookup and
             // no publication.
             f.sys("IntelIp", "61.1.1.1", "Ftp");
             f.prober.answers = true;
         },
         {QStringLiteral("得到外网IP：61.1.1.1"), Same},
         "61.1.1.1",
         0,
         ""},
        {"old address answers, IsEmail on and already mailed: nothing more",
         [](Fixture& f) {
             // With IsEmail on and the address already in IntelEmailIp, nothing is logged after
             // the opening lines.
             f.sys("IntelIp", "61.1.1.1", "Ftp");
             f.sys("IntelEmailIp", "61.1.1.1", "Ftp");
             f.sys("IsEmail", "1");
             f.sys("EmailAddr", "boss@example.test");
             f.prober.answers = true;
         },
         {},
         "61.1.1.1",
         0,
         ""},
        {"looked-up address equals the old one",
         [](Fixture& f) { f.sys("IntelIp", "61.1.1.1", "Ftp"); },
         {QStringLiteral("得到路由器外网IP：61.1.1.1"), QStringLiteral("得到外网IP：61.1.1.1"), Same},
         "61.1.1.1",
         0,
         ""},
        {"IsIPServer off",
         [](Fixture& f) { f.sys("IsIPServer", "0", "Ftp"); },
         {QStringLiteral("得到路由器外网IP：61.1.1.1"), QStringLiteral("得到外网IP：61.1.1.1")},
         "",
         0,
         ""},
        {"IPName empty: EmailAddr names the file",
         [](Fixture& f) {
             // With no IPName, EmailAddr names the per-name file.
             ConnectRec.IPName.clear();
             f.sys("EmailAddr", "boss@example.test");
         },
         {QStringLiteral("得到路由器外网IP：61.1.1.1"), QStringLiteral("得到外网IP：61.1.1.1"),
          QStringLiteral("开始连接服务器。。。"), "服务器1" + ok, "服务器2" + ok, "服务器3" + ok},
         "61.1.1.1",
         3,
         "Log/boss@example.test.txt"},
        {"two hosts fail, one succeeds",
         [](Fixture& f) {
             // A host answering other than 200 gets the failure line; every host still gets its
             // POST, and the address is still stored.
             f.publishStatus = {500, 200, 404};
         },
         {QStringLiteral("得到路由器外网IP：61.1.1.1"), QStringLiteral("得到外网IP：61.1.1.1"),
          QStringLiteral("开始连接服务器。。。"), "服务器1" + failed, "服务器2" + ok, "服务器3" + failed},
         "61.1.1.1",
         3,
         "Log/shop1.txt"},
        {"blank router address falls through to the lookup script",
         [](Fixture& f) {
             // The router gives only blank fields, so its line is missing and the lookup script's
             // bracketed address is used.
             f.router.setDefaultReply(HttpReply::text("wanPara(\"  \", \"\")"));
             f.scriptPage = "your address: [61.1.1.1]";
         },
         {QStringLiteral("得到外网IP：61.1.1.1"), QStringLiteral("开始连接服务器。。。"), "服务器1" + ok,
          "服务器2" + ok, "服务器3" + ok},
         "61.1.1.1",
         3,
         "Log/shop1.txt"},
        {"no router: the machine's interfaces",
         [](Fixture& f) { f.sys("NotLY", "1"); },
         {QStringLiteral("得到本机外网IP：58.7.7.7"), QStringLiteral("得到外网IP：58.7.7.7"),
          QStringLiteral("开始连接服务器。。。"),
          QStringLiteral("服务器1--IP处理完成(Http)！新的IP：58.7.7.7"),
          QStringLiteral("服务器2--IP处理完成(Http)！新的IP：58.7.7.7"),
          QStringLiteral("服务器3--IP处理完成(Http)！新的IP：58.7.7.7")},
         "58.7.7.7",
         3,
         "Log/shop1.txt"},
        {"an error page's text is no address; nothing found",
         [](Fixture& f) {
             // Text that is not a dotted IPv4 address is refused with a line naming its source;
             // with no source left, the cycle fails and stores nothing.
             f.router.setDefaultReply(HttpReply::text("wanPara(\"<b>err.or</b>\")"));
             f.scriptPage = "[not.an.address]";
         },
         {QStringLiteral("IP不可用（不是IPv4地址），来自路由器：<b>err.or</b>"),
          QStringLiteral("IP不可用（不是IPv4地址），来自IP查询脚本：not.an.address"),
          QStringLiteral("IP处理失败！")},
         "",
         0,
         ""},
        {"router behind carrier NAT: logged, and the next source gives the address",
         [](Fixture& f) {
             f.router.setDefaultReply(HttpReply::text("var wanPara = new Array(\"x\", \"100.64.1.2\");"));
             f.scriptPage = "your address: [61.1.1.1]";
         },
         {QStringLiteral("IP不可用（运营商共享地址 100.64.0.0/10），来自路由器：100.64.1.2"),
          QStringLiteral("得到外网IP：61.1.1.1"), QStringLiteral("开始连接服务器。。。"), "服务器1" + ok,
          "服务器2" + ok, "服务器3" + ok},
         "61.1.1.1",
         3,
         "Log/shop1.txt"},
        {"private and zero-padded addresses are never published",
         [](Fixture& f) {
             // Zero-padded octets are not taken as an IPv4 address, so both sources are refused.
             f.router.setDefaultReply(HttpReply::text("var wanPara = new Array(\"x\", \"10.1.2.3\");"));
             f.scriptPage = "[061.001.002.003]";
         },
         {QStringLiteral("IP不可用（私有地址 10.0.0.0/8），来自路由器：10.1.2.3"),
          QStringLiteral("IP不可用（不是IPv4地址），来自IP查询脚本：061.001.002.003"),
          QStringLiteral("IP处理失败！")},
         "",
         0,
         ""},
        {"a name with a slash makes no file, publication goes on",
         [](Fixture&) { ConnectRec.IPName = QStringLiteral("../x"); },
         {QStringLiteral("得到路由器外网IP：61.1.1.1"), QStringLiteral("得到外网IP：61.1.1.1"),
          QStringLiteral("开始连接服务器。。。"), "服务器1" + ok, "服务器2" + ok, "服务器3" + ok},
         "61.1.1.1",
         3,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.setUp(f);
        f.runCycle();
        const QStringList texts = f.core->log().texts();
        // This guards the two opening lines before mid(2) drops them.
        ASSERT_GE(texts.size(), 2);
        EXPECT_EQ(texts.mid(2), c.wantTexts);
        EXPECT_EQ(f.sysValue("IntelIp"), c.wantIntelIp);
        EXPECT_EQ(f.publications(), c.wantPublications);
        QStringList files = QDir(f.dir.file("Log")).entryList({"*.txt"}, QDir::Files);
        // LocalIP.txt and Oper_Log.txt are not per-name files, so they are left out of the
        // comparison.
        files.removeAll(QStringLiteral("LocalIP.txt"));
        files.removeAll(QStringLiteral("Oper_Log.txt"));
        // Only the first remaining file is compared; an empty wantFile means no per-name file is
        // left.
        EXPECT_EQ(files.isEmpty() ? QString() : "Log/" + files.first(), c.wantFile);
    }
}

TEST(Cycle, DatabaseLoginPublishedOnlyOnRequest)
{
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "IsPublishDbLogin on" : "off");
        Fixture f;
        f.sys("IsPublishDbLogin", on ? "1" : "0", "Ftp");
        f.runCycle();
        // When IsPublishDbLogin is on, the third and fourth lines carry ConnectRec's database name
        // and password; when it is off, they are empty.
        const QByteArray lines =
            on ? "61.1.1.1\r\nippw\r\nNvData\r\ndbpw\r\n" : "61.1.1.1\r\nippw\r\n\r\n\r\n";
        EXPECT_EQ(f.dir.readFile(QStringLiteral("Log/shop1.txt")), lines);
        // The first host's body must equal registerIpBody built from the name and those same
        // lines.
        EXPECT_EQ(f.hosts[0].requests().value(0).body,
                  registerIpBody(QStringLiteral("shop1"), QString::fromLatin1(lines)));
    }
}

TEST(Cycle, BackgroundDownloadServesLaterCycles)
{
    Fixture f;
    LoopbackHttpServer lookup;
    std::atomic<int> downloadStatus{500};
    // The direct request of the configured page always fails here, so only the background
    // download (told apart by its agent name) can give the address.
    lookup.setHandler([&](const HttpRequest& r) {
        if (r.header("User-Agent") == "UtilMind HTTPGet")
            return HttpReply::text("<p>IP {61.9.9.9}</p>", downloadStatus);
        return HttpReply::text("", 500);
    });
    // With LYIP empty, the expected log has no router line; the address can come only from the
    // configured page.
    f.sys("LYIP", "");
    // The sources are set directly on the core after FormCreate, for this test only.
    f.core->sources().IpLookupUrl = lookup.url(QStringLiteral("/ip"));
    f.core->sources().IpLookupBegin = QStringLiteral("{");
    f.core->sources().IpLookupEnd = QStringLiteral("}");
    // settle waits for the download thread, then handles pending events, so the finished
    // download's text reaches sources before the next check.
    auto settle = [&] {
        f.core->sources().download().waitForThread();
        QCoreApplication::processEvents();
    };

    downloadStatus = 200;
    // The direct request fails with 500, so this cycle fails; it only starts the download, and
    // Attempts counts it.
    f.runCycle();
    EXPECT_EQ(f.core->log().texts().mid(2), QStringList{QStringLiteral("IP处理失败！")})
        << "first call: the download started now serves later cycles";
    EXPECT_EQ(f.core->sources().Attempts, 1);
    settle();
    EXPECT_EQ(f.core->sources().LastHttpGetText, "<p>IP {61.9.9.9}</p>");
    // The second cycle takes the address from LastHttpGetText, between the "{" and "}" markers.
    f.runCycle();
    EXPECT_TRUE(f.core->log().texts().contains(QStringLiteral("得到外网IP：61.9.9.9")));

    // A failed download clears the text: a dead page does not keep giving the old address.
    downloadStatus = 503;
    settle();
    // A download started by hand answers 503 this time.
    f.core->sources().download().start();
    settle();
    EXPECT_TRUE(f.core->sources().LastHttpGetText.isEmpty());
    // Clearing the stored address makes the next cycle look for one again instead of comparing
    // with the old one.
    f.sys("IntelIp", "", "Ftp");
    f.runCycle();
    EXPECT_EQ(f.core->log().texts().mid(2), QStringList{QStringLiteral("IP处理失败！")});
}

TEST(Cycle, MissingLogFolderIsCreatedAndErrorsNeverEndTheProgram)
{
    Fixture f;
    QDir(f.dir.file("Log")).removeRecursively();
    // The start-up step runs with no Log folder, recreates it and writes IpMsg.Msg.
    f.core->Timer1Timer();
    EXPECT_TRUE(QFile::exists(f.dir.file("Log/IpMsg.Msg")));
}

TEST(Cycle, SetupIniKeepsOnlyAnAcceptedAddress)
{
    const QByteArray letters(600000, 'a');
    struct Case
    {
        const char* name;
        QByteArray page;
        QString kept;
        QString logged; // the refusal line, "" when the address is used
    };
    // A refusal line quotes at most 40 characters of the refused text, followed by "...".
    // Setup.ini gets IntelInfo IP only for an accepted address and stays under 100 bytes, so
    // refused text is never stored there.
    const Case cases[] = {
        {"a public address", "[61.1.1.1]", "61.1.1.1", ""},
        {"600,000 letters between the markers", "[" + letters + "]", "",
         QStringLiteral("IP不可用（不是IPv4地址），来自IP查询脚本：") + QString(40, QLatin1Char('a')) +
             QStringLiteral("...")},
        {"a loopback address", "[127.0.0.1]", "",
         QStringLiteral("IP不可用（环回地址 127.0.0.0/8），来自IP查询脚本：127.0.0.1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // With LYIP empty the lookup script is the only source, so its line sits at index 2 of the
        // log.
        f.sys("LYIP", "");
        f.scriptPage = c.page;
        f.runCycle();
        const QString setup = f.dir.file(QStringLiteral("Setup.ini"));
        EXPECT_LT(QFileInfo(setup).size(), 100);
        EXPECT_EQ(ReadIniString(setup, "IntelInfo", "IP", "<none>"), c.kept);
        // The accepted case expects the found-address line followed by the kept address.
        EXPECT_EQ(f.core->log().texts().value(2), c.logged.isEmpty() ? "得到外网IP：" + c.kept : c.logged);
    }
}

TEST(Cycle, StartUpRemovesLeftoverLogCopies)
{
    Fixture f;
    // The expected result shows that only copies of IpMsg.Msg with a six-character suffix are
    // removed; the "kept" suffix and the copy of Oper_Log.txt stay.
    f.dir.writeFile(QStringLiteral("Log/IpMsg.Msg.tmp-Ab12Cd"), "{\\rtf1 half");
    f.dir.writeFile(QStringLiteral("Log/IpMsg.Msg.tmp-zz99zz"), "");
    f.dir.writeFile(QStringLiteral("Log/Oper_Log.txt.tmp-Ab12Cd"), "not ours");
    f.dir.writeFile(QStringLiteral("Log/IpMsg.Msg.tmp-kept"), "not a copy's name");
    f.core->Timer1Timer();
    QStringList left = QDir(f.dir.file("Log")).entryList({"*.tmp-*"}, QDir::Files);
    left.sort();
    EXPECT_EQ(left,
              QStringList({QStringLiteral("IpMsg.Msg.tmp-kept"), QStringLiteral("Oper_Log.txt.tmp-Ab12Cd")}));
    // The log is written anew after the leftovers are removed.
    EXPECT_TRUE(QFile::exists(f.dir.file("Log/IpMsg.Msg")));
}
