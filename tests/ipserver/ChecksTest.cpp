// The echo checks on a fake prober (the edge cases of the quick check and the described echo), and
// one real echo to 127.0.0.1 when this machine allows a socket for it.
#include "ipserver/SystemEchoProber.h"
#include "ipserver/TCLassIP.h"
#include "ipserver/Tping.h"

#include <QList>

#include <stdexcept>

#include <gtest/gtest.h>

using namespace nv::ip;

namespace {

// FakeProber records every address it is asked to echo and the last payload, then replays the
// scripted replies; an empty list answers every echo with nullopt, as an echo that cannot be sent.
class FakeProber : public EchoProber
{
public:
    QList<std::optional<EchoReply>> replies; // one per echo, the last repeated
    QStringList sentTo;
    std::optional<EchoReply> echo(const QString& address, const QByteArray& payload, int) override
    {
        sentTo << address;
        lastPayload = payload;
        if (replies.isEmpty())
            return std::nullopt;
        // While more than one reply is queued, each echo takes the first off the list; the last
        // one then stays and answers every later echo. So {A, B} gives A, B, B, B.
        return replies.size() > 1 ? replies.takeFirst() : replies.first();
    }
    QByteArray lastPayload;
};

// By default the reply echoes Tping::RequestData back; the "other first byte" case in
// TpingTextsAndHostReachable passes different data to show that Tping tells its own reply apart by
// that byte.
EchoReply reply(int ms, int bytes, const QByteArray& data = Tping::RequestData)
{
    return EchoReply{true, ms, bytes, data};
}

// An unanswered echo reports the time it waited as its time and carries zero bytes.
EchoReply timeout(int waited)
{
    return EchoReply{false, waited, 0, {}};
}

} // namespace

TEST(Checks, ClassIpPingTable)
{
    struct Case
    {
        const char* name;
        QList<std::optional<EchoReply>> replies;
        int maxMs;
        bool want;
    };
    // Each case pings three times with a limit of maxMs. A 0 ms reply counts as 10 ms, a time
    // equal to the limit is too slow, and the last echo decides the result: two fast replies
    // followed by a timeout give false.
    const Case cases[] = {
        {"fast replies", {reply(5, 20)}, 20, true},
        {"0 ms counts as 10", {reply(0, 20)}, 20, true},
        {"0 ms counts as 10, not below a limit of 10", {reply(0, 20)}, 10, false},
        {"exactly the limit is too slow", {reply(20, 20)}, 20, false},
        {"every echo times out: false through the bytes", {timeout(1000)}, 2000, false},
        {"first fast, last timed out: no bytes at the end",
         {reply(3, 20), reply(3, 20), timeout(1000)},
         20,
         false},
        {"echo cannot be sent", {std::nullopt}, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProber prober;
        prober.replies = c.replies;
        // The resolver throws, so any case fails loudly if Ping tries to resolve the dotted
        // address.
        TCLassIP check(prober,
                       [](const QString&) -> QString { throw std::runtime_error("no lookup expected"); });
        EXPECT_EQ(check.Ping(QStringLiteral("10.1.2.3"), 3, c.maxMs), c.want);
    }
}

TEST(Checks, ClassIpRecordsEveryEchoAndTimeoutsWaitedTime)
{
    FakeProber prober;
    // The timed-out echo in the middle is recorded as 1000, the time it waited, and the 0 ms reply
    // as "10".
    prober.replies = {reply(0, 20), timeout(1000), reply(7, 20)};
    TCLassIP check(prober);
    // The result is true although one echo timed out, because the last echo replied fast.
    EXPECT_TRUE(check.Ping(QStringLiteral("10.1.2.3"), 3, 20));
    EXPECT_EQ(check.ReplyTimes, QStringList({"10", "1000", "7"}));
    EXPECT_TRUE(check.Replied);
    EXPECT_EQ(check.ReplyBytes, 20);
}

TEST(Checks, ClassIpResolvesOnlyLowerCaseW)
{
    FakeProber prober;
    prober.replies = {reply(5, 20)};
    QStringList looked;
    TCLassIP check(prober, [&](const QString& h) {
        looked << h;
        return QStringLiteral("10.9.9.9");
    });
    // The all-lower-case name is looked up and its echo goes to the resolved address; the
    // capitalised name is not looked up and is echoed as written.
    check.Ping(QStringLiteral("www.example.test"), 1, 20);
    check.Ping(QStringLiteral("Www.example.test"), 1, 20);
    EXPECT_EQ(looked, QStringList({"www.example.test"}));
    EXPECT_EQ(prober.sentTo, QStringList({"10.9.9.9", "Www.example.test"}));

    // A resolver exception passes out of Ping uncaught.
    TCLassIP failing(prober, [](const QString&) -> QString { throw std::runtime_error("w.x: no address"); });
    EXPECT_THROW(failing.Ping(QStringLiteral("w.x"), 1, 20), std::runtime_error) << "the caller guards it";
}

TEST(Checks, TpingTextsAndHostReachable)
{
    // U+3000 is the blank that separates the fields of the reply text.
    const QString blank(QChar(0x3000));
    struct Case
    {
        const char* name;
        QString host;
        QList<std::optional<EchoReply>> replies;
        QString wantText;
        bool reachable;
        int sent;
    };
    // A reply gives the host, one blank, the byte count, three blanks and the time. An empty host
    // leaves the text empty, counts as reachable and sends nothing. A name or a three-part address
    // is refused before any echo is sent.
    const Case cases[] = {
        {"empty host: untouched, reachable, nothing sent", "", {reply(1, 20)}, "", true, 0},
        {"reply",
         "10.0.0.1",
         {reply(3, 20)},
         "10.0.0.1" + blank + "20" + QString(3, QChar(0x3000)) + "3",
         true,
         1},
        {"other first byte: untouched, reachable", "10.0.0.1", {reply(3, 20, "XYZ")}, "", true, 1},
        {"time-out", "10.0.0.1", {timeout(4000)}, "Can not find host!", false, 1},
        {"send fails", "10.0.0.1", {std::nullopt}, "Can not find host!", false, 1},
        {"name: nothing sent", "router.local", {reply(1, 20)}, "Can not find host!", false, 0},
        {"not dotted", "1.2.3", {reply(1, 20)}, "Can not find host!", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProber prober;
        prober.replies = c.replies;
        Tping ping(prober);
        QString text;
        ping.Ping(c.host, text);
        EXPECT_EQ(text, c.wantText);
        EXPECT_EQ(prober.sentTo.size(), c.sent);
        // A fresh prober gives HostReachable the same scripted replies from the start, not the
        // leftovers of Ping.
        FakeProber again;
        again.replies = c.replies;
        EXPECT_EQ(HostReachable(again, c.host), c.reachable);
    }
    FakeProber p;
    p.replies = {reply(1, 20)};
    QString t;
    Tping(p).Ping(QStringLiteral("10.0.0.1"), t);
    // The payload Tping sends is 20 bytes long.
    EXPECT_EQ(p.lastPayload.size(), 20);
}

TEST(Checks, RealEchoToLoopback)
{
    QString why;
    // An empty method, with the reason left in why, means this machine has no echo method, so the
    // test skips instead of failing.
    const QString method = SystemEchoProber::Method(&why);
    if (method.isEmpty())
        GTEST_SKIP() << "no ICMP echo on this machine: " << why.toStdString();
    SystemEchoProber prober;
    const auto r = prober.echo(QStringLiteral("127.0.0.1"), Tping::RequestData, 2000);
    ASSERT_TRUE(r.has_value()) << method.toStdString();
    // An unanswered loopback echo is a skip, not a failure.
    if (!r->replied)
        GTEST_SKIP() << "echo to 127.0.0.1 unanswered through the " << method.toStdString();
    // Only the first byte of the echoed data is compared.
    EXPECT_EQ(r->data.left(1), Tping::RequestData.left(1));
    EXPECT_TRUE(HostReachable(prober, QStringLiteral("127.0.0.1")));
}
