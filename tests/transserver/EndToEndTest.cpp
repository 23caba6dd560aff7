// The communication server as clients meet it: the real NvsoftTransSrv behind the real NvSocket,
// clients with callback objects on threads of their own. Notices arrive with their exact bytes; a
// dropped client is announced; nobody can act as another; a client that never answers or never reads
// delays nobody, and a hung one costs the others one wait and is awaited again once it answers any
// notice; two broadcasts whose handlers call back
// finish without waiting for the time limit; of connections registering one user at once, one gets
// in; a user belongs to its connection, whichever object of it registered the user; a frame trickled
// in is closed at the frame time limit.
#include "SkippingPeer.h"
#include "TransClient.h"
#include "TransServerProcess.h"
#include "tests/comserver/RawFrames.h"

#include <QElapsedTimer>
#include <QSet>

#include <algorithm>
#include <latch>

#include <gtest/gtest.h>

#include <thread>

using namespace nv;
using namespace nv::test;
using namespace std::chrono_literals;

namespace {

constexpr int kLimitMs = 1000;

class EndToEnd : public ::testing::Test
{
protected:
    TransServerProcess process{kLimitMs};
};

TEST_F(EndToEnd, ThreeClientsSeeEachOtherWithExactBytes)
{
    TransClient a("0001", "10.0.0.1"), b("0002", "10.0.0.2"), c("0003", "10.0.0.3");
    for (TransClient* client : {&a, &b, &c})
        client->connect(process.relayPort());

    auto r = a.call("login", QByteArray("pw"));
    EXPECT_EQ(r.hr, 0);
    EXPECT_EQ(r.returnData, "0001");
    EXPECT_EQ(r.errorCode, 0);
    ASSERT_EQ(a.fireevent().errorCode, 0);
    EXPECT_EQ(b.call("login", QByteArray("pw")).returnData, "0002;0001");
    ASSERT_EQ(b.fireevent(true).errorCode, 0);
    ASSERT_EQ(c.fireevent().errorCode, 0);
    ASSERT_TRUE(a.waitFor(2, 5000));
    ASSERT_TRUE(b.waitFor(1, 5000));
    EXPECT_EQ(a.received()[0].event, "LoginNotify");
    EXPECT_EQ(a.received()[0].bytes, b.header());
    EXPECT_EQ(a.received()[1].bytes, c.header());
    EXPECT_EQ(b.received()[0].bytes, c.header());
    EXPECT_EQ(c.call("getip", QByteArray("0002")).returnData, "10.0.0.2");

    a.clear();
    b.clear();
    c.clear();
    const QByteArray body = QByteArray("\x01\x00\xffhello", 8) + EncodeAnsi(ambiguousChinese(2));
    ASSERT_EQ(a.call("sendmsg", messageBytes("0003", body)).errorCode, 0);
    ASSERT_TRUE(c.waitFor(1, 5000));
    EXPECT_EQ(c.received()[0].event, "RecvMsg");
    EXPECT_EQ(c.received()[0].bytes, messageBytes("0001", body));

    ASSERT_EQ(b.call("sendallmsg", messageBytes("whoever", "to all")).errorCode, 0);
    ASSERT_TRUE(a.waitFor(1, 5000));
    ASSERT_TRUE(c.waitFor(2, 5000));
    EXPECT_EQ(a.received()[0].bytes, messageBytes("0002", "to all"));
    EXPECT_EQ(c.received()[1].bytes, messageBytes("0002", "to all"));

    ASSERT_EQ(c.call("logout").errorCode, 0);
    ASSERT_TRUE(a.waitFor(2, 5000));
    ASSERT_TRUE(b.waitFor(1, 5000));
    EXPECT_EQ(a.received()[1].event, "LogOutNotify");
    EXPECT_EQ(a.received()[1].bytes, c.header());
    EXPECT_EQ(a.call("login", QByteArray()).returnData, "0001;0002");
    // Every client got Empty by-reference values, although each one wrote into them.
    for (TransClient* client : {&a, &b, &c})
        for (const auto& n : client->received())
            EXPECT_TRUE(n.freshValues) << n.event.toStdString();
}

TEST_F(EndToEnd, ADroppedClientIsAnnouncedAndItsUserLogsInAgain)
{
    TransClient b("0002");
    auto a = std::make_unique<TransClient>("0001", "10.9.9.9");
    a->connect(process.relayPort());
    b.connect(process.relayPort());
    ASSERT_EQ(a->fireevent().errorCode, 0);
    ASSERT_EQ(b.fireevent().errorCode, 0);
    const QByteArray header = a->header();
    a->drop();
    ASSERT_TRUE(b.waitFor(1, 5000));
    EXPECT_EQ(b.received()[0].event, "LogOutNotify");
    EXPECT_EQ(b.received()[0].bytes, header);

    TransClient again("0001");
    again.connect(process.relayPort());
    EXPECT_EQ(again.call("login", QByteArray()).errorCode, 0);
    EXPECT_EQ(again.fireevent().errorCode, 0);
}

TEST_F(EndToEnd, NobodyCanRegisterLogOutOrSendAsAnother)
{
    TransClient a("0001"), b("0002"), c("0003");
    for (TransClient* client : {&a, &b, &c})
        client->connect(process.relayPort());
    ASSERT_EQ(a.fireevent().errorCode, 0);
    ASSERT_EQ(c.fireevent().errorCode, 0);
    a.clear();
    c.clear();
    const QByteArray asA = a.header();
    EXPECT_EQ(b.call("fireevent", false, QVariant(), asA).errorCode, 5);
    EXPECT_EQ(b.call("logout", QVariant(), QVariant(), asA).errorCode, 1);
    EXPECT_EQ(b.call("sendmsg", messageBytes("0003", "forged"), QVariant(), asA).errorCode, 1);
    EXPECT_EQ(b.call("sendallmsg", messageBytes("", "forged"), QVariant(), asA).errorCode, 1);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(a.received().empty());
    EXPECT_TRUE(c.received().empty());
    EXPECT_EQ(c.call("login", QByteArray()).returnData, "0003;0001");
}

TEST_F(EndToEnd, AClientThatNeverAnswersOrNeverReadsDelaysNobody)
{
    TransClient sender("0001"), first("0002"), stalled("0003"), last("0005");
    for (TransClient* client : {&sender, &first, &stalled, &last})
        client->connect(process.relayPort());
    for (TransClient* client : {&first, &stalled})
        ASSERT_EQ(client->fireevent().errorCode, 0);
    SilentPeer silent(process.relayPort(), "0004");
    ASSERT_EQ(last.fireevent().errorCode, 0);
    ASSERT_EQ(sender.fireevent().errorCode, 0);
    ASSERT_TRUE(first.waitFor(3, 5000));
    for (TransClient* client : {&first, &stalled, &last})
        client->clear();

    stalled.stall(kLimitMs * 2);
    const auto start = std::chrono::steady_clock::now();
    QElapsedTimer timer;
    timer.start();
    const auto r = sender.call("sendallmsg", messageBytes("", "hi"));
    const qint64 took = timer.elapsed();
    EXPECT_EQ(r.hr, 0);
    EXPECT_EQ(r.errorCode, 0);
    EXPECT_GE(took, kLimitMs - 50);
    EXPECT_LT(took, kLimitMs + 2000);
    ASSERT_TRUE(first.waitFor(1, 0));
    ASSERT_TRUE(last.waitFor(1, 0));
    // Had theirs at once, not after the silent ones' time ran out.
    EXPECT_LT(first.received()[0].at - start, std::chrono::milliseconds(kLimitMs / 2));
    EXPECT_LT(last.received()[0].at - start, std::chrono::milliseconds(kLimitMs / 2));
    EXPECT_TRUE(process.dir().readFile("Log/Oper_Log.txt").contains("RecvMsg to 0004"))
        << process.dir().readFile("Log/Oper_Log.txt").constData()
        << process.dir().readFile("NvsoftTransSrv.log").constData();
}

TEST_F(EndToEnd, TwoBroadcastersWhoseHandlersCallBackFinishWellInsideTheLimit)
{
    // What the handlers write outlives the clients: the one that goes first is announced to the other.
    QString seen[2];
    TransClient a("0001"), b("0002");
    a.connect(process.relayPort());
    b.connect(process.relayPort());
    ASSERT_EQ(a.fireevent().errorCode, 0);
    ASSERT_EQ(b.fireevent().errorCode, 0);
    ASSERT_TRUE(a.waitFor(1, 5000));
    a.clear();
    // Each handler asks the server something while the other's broadcast waits for it.
    a.setHandler([&](TransClient& self, const TransClient::Received&) {
        seen[0] = self.call("getip", QByteArray("0002")).returnData;
    });
    b.setHandler([&](TransClient& self, const TransClient::Received&) {
        seen[1] = self.call("getip", QByteArray("0001")).returnData;
    });
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TransClient::Answer ra, rb;
        qint64 ta = 0, tb = 0;
        std::thread ea([&] {
            QElapsedTimer t;
            t.start();
            ra = a.call("sendallmsg", messageBytes("", "from a"));
            ta = t.elapsed();
        });
        std::thread eb([&] {
            QElapsedTimer t;
            t.start();
            rb = b.call("sendallmsg", messageBytes("", "from b"));
            tb = t.elapsed();
        });
        ea.join();
        eb.join();
        EXPECT_EQ(ra.errorCode, 0);
        EXPECT_EQ(rb.errorCode, 0);
        EXPECT_LT(ta, kLimitMs / 2);
        EXPECT_LT(tb, kLimitMs / 2);
    }
    EXPECT_EQ(seen[0], "127.0.0.1");
    EXPECT_EQ(seen[1], "127.0.0.1");
}

TEST_F(EndToEnd, EightConnectionsRegisteringOneUserAtOnceLetExactlyOneIn)
{
    constexpr int kClients = 8;
    constexpr int kRounds = 100;
    std::vector<std::unique_ptr<TransClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TransClient>(QByteArray("racer") + QByteArray::number(i)));
        clients.back()->connect(process.directPort());
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const QByteArray user = "R" + QByteArray::number(round);
        std::vector<int> codes(kClients, -1);
        std::latch start(kClients);
        std::vector<std::thread> threads;
        for (int i = 0; i < kClients; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                codes[i] = clients[i]
                               ->call("fireevent", false, clients[i]->callbackObject(), headerBytes(user))
                               .errorCode;
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), 1);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 5), kClients - 1);
    }
    // The losers registered nothing: every user is listed once, and its owner can log it out.
    const QStringList listed = clients[0]->call("login", QByteArray()).returnData.split(';').mid(1);
    EXPECT_EQ(listed.size(), kRounds) << listed.join(';').toStdString();
    EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()).size(), kRounds);
}

TEST_F(EndToEnd, AUserBelongsToItsConnectionNotToTheObjectThatRegisteredIt)
{
    TransClient a("0001"), b("0002");
    a.connect(process.relayPort());
    b.connect(process.relayPort());
    ASSERT_EQ(a.fireevent().errorCode, 0);
    const std::uint64_t second = a.createObject();
    ASSERT_NE(second, 0u);
    // The connection's second object acts as the user it registered through the first.
    EXPECT_EQ(a.callOn(second, "fireevent", false).errorCode, 0);
    EXPECT_EQ(a.callOn(second, "heart").errorCode, 0);
    EXPECT_EQ(a.callOn(second, "logout").errorCode, 0);
    EXPECT_EQ(a.callOn(second, "logout").errorCode, 0);
    EXPECT_EQ(b.call("login", QByteArray()).returnData, "0002") << "both entries are gone";
    // Another connection still may not.
    ASSERT_EQ(a.callOn(second, "fireevent", false).errorCode, 0);
    EXPECT_EQ(b.call("fireevent", false, QVariant(), a.header()).errorCode, 5);
    const QByteArray log = process.dir().readFile("NvsoftTransSrv.log");
    EXPECT_EQ(log.count("online through another connection"), 1) << log.constData();
}

TEST_F(EndToEnd, AHungClientCostsTheOthersOneWait)
{
    TransClient caller("0001"), other("0002"), late("0003");
    for (TransClient* client : {&caller, &other, &late})
        client->connect(process.relayPort());
    ASSERT_EQ(other.fireevent().errorCode, 0);
    SilentPeer hung(process.relayPort(), "0004"); // its process hangs; its socket stays open
    const auto timed = [](const std::function<TransClient::Answer()>& call, TransClient::Answer* answer) {
        QElapsedTimer timer;
        timer.start();
        *answer = call();
        return timer.elapsed();
    };
    TransClient::Answer r;
    EXPECT_GE(timed([&] { return caller.fireevent(); }, &r), kLimitMs - 50) << "the one wait";
    EXPECT_EQ(r.errorCode, 0);
    ASSERT_TRUE(other.waitFor(1, 5000));
    other.clear();
    // From now on nobody waits for it: broadcasts, logins and logouts answer at once.
    const std::vector<std::pair<const char*, std::function<TransClient::Answer()>>> calls{
        {"sendallmsg", [&] { return caller.call("sendallmsg", messageBytes("", "hi")); }},
        {"fireevent", [&] { return late.fireevent(); }},
        {"logout", [&] { return late.call("logout"); }},
        {"sendmsg", [&] { return caller.call("sendmsg", messageBytes("0002", "hi")); }},
        {"sendallmsg", [&] { return caller.call("sendallmsg", messageBytes("", "again")); }}};
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_LT(timed(call, &r), kLimitMs / 2);
        EXPECT_EQ(r.errorCode, 0);
    }
    EXPECT_TRUE(other.waitFor(5, 5000)) << "the others still get every notice";
    // The hung client is kept, and a message to it fails at once.
    EXPECT_EQ(caller.call("getip", QByteArray("0004")).errorCode, 0);
    EXPECT_LT(timed([&] { return caller.call("sendmsg", messageBytes("0004", "hi")); }, &r), kLimitMs / 2);
    EXPECT_EQ(r.hr, nv::com::RPC_E_TIMEOUT);
}

TEST_F(EndToEnd, AClientThatAnswersAgainIsAwaitedAgain)
{
    TransClient caller("0001"), slow("0003");
    caller.connect(process.relayPort());
    slow.connect(process.relayPort());
    ASSERT_EQ(slow.fireevent().errorCode, 0);
    ASSERT_EQ(caller.fireevent().errorCode, 0);
    ASSERT_TRUE(slow.waitFor(1, 5000));
    slow.clear();
    const auto broadcast = [&](int expectedCode) {
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(caller.call("sendallmsg", messageBytes("", "hi")).errorCode, expectedCode);
        return timer.elapsed();
    };

    slow.stall(kLimitMs * 3);
    EXPECT_GE(broadcast(1), kLimitMs - 50) << "timed out";
    EXPECT_LT(broadcast(1), kLimitMs / 2) << "sent, not awaited: not known to be delivered";
    ASSERT_TRUE(slow.waitFor(2, 10000)) << "it woke up and answered both";
    EXPECT_EQ(slow.call("heart").errorCode, 0); // its answers went out before this call
    EXPECT_LT(broadcast(0), kLimitMs / 2) << "awaited and answered";
    slow.stall(kLimitMs * 2);
    EXPECT_GE(broadcast(1), kLimitMs - 50) << "awaited again, so it times out again";
}

// A client that let a notice time out and skipped the next one as well (the first sent without
// waiting) is awaited again once it answers any later notice: that answer is not lost although nobody
// waited for it, and the messages after it are delivered and answered 0.
TEST_F(EndToEnd, AClientThatSkippedTwoNoticesIsAwaitedAgainOnceItAnswersAny)
{
    TransClient caller("0001");
    caller.connect(process.relayPort());
    SkippingPeer peer(process.relayPort(), "0004", 2);
    TransClient::Answer r;
    const auto sendmsg = [&] {
        QElapsedTimer timer;
        timer.start();
        r = caller.call("sendmsg", messageBytes("0004", "hi"));
        return timer.elapsed();
    };
    EXPECT_GE(sendmsg(), kLimitMs - 50) << "the first one timed out";
    EXPECT_EQ(r.hr, nv::com::RPC_E_TIMEOUT);
    EXPECT_LT(sendmsg(), kLimitMs / 2) << "sent, not awaited, and skipped";
    EXPECT_EQ(r.hr, nv::com::RPC_E_TIMEOUT);
    EXPECT_LT(sendmsg(), kLimitMs / 2) << "sent, not awaited, and answered";
    EXPECT_EQ(r.hr, nv::com::RPC_E_TIMEOUT);
    ASSERT_TRUE(peer.waitFor(3, 1, 5000));
    EXPECT_EQ(peer.callCode("heart"), 0); // the server read its answer before this call

    int delivered = 0;
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(sendmsg(), kLimitMs / 2);
        if (r.hr == 0 && r.errorCode == 0)
            ++delivered;
    }
    EXPECT_EQ(delivered, 9) << "awaited again and answered";
    EXPECT_EQ(peer.answered(), 10);
    RecordProperty("sendmsgAnsweredAfterItAnswered", delivered);
}

// The communication server reads its clients with the same call layer: a client it took over from
// NvSocket that sends a frame's header and then one byte a second is closed at NvSocket's frame time
// limit (2 s here) from the frame's first byte, not before and not later than half as much again.
TEST(EndToEndFrames, AFrameTrickledInIsClosedAtTheFrameTimeLimit)
{
    constexpr int kFrameMs = 2000;
    TransServerProcess process{kLimitMs, "[NvSocket]\r\nFrameMs=" + QByteArray::number(kFrameMs) + "\r\n"};
    QString failure;
    com::TcpSocket client = CreatedRawClient(process.relayPort(), trans::kClsid, &failure);
    ASSERT_TRUE(client.isValid()) << failure.toStdString();
    const qint64 closedAt =
        TrickleUntilClosed(client, com::FrameDecoder::frame(QByteArray(1000, 'x')), 2 * kFrameMs);
    ASSERT_GE(closedAt, 0) << "still open after twice the limit";
    EXPECT_GE(closedAt, kFrameMs - 100) << "closed before the limit";
    EXPECT_LT(closedAt, kFrameMs * 3 / 2) << "closed later than half the limit again";
}

} // namespace
