// The communication server as clients meet it: the real NvsoftTransSrv behind the real NvSocket,
// clients with callback objects on threads of their own. Notices arrive with their exact bytes; a
// dropped client is announced; nobody can act as another; a client that never answers or never reads
// delays nobody; two broadcasts whose handlers call back finish without waiting for the time limit; a
// frame trickled in is closed at the frame time limit.
#include "TransClient.h"
#include "TransServerProcess.h"
#include "tests/comserver/RawClient.h"

#include <QElapsedTimer>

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
    TransClient a("0001"), b("0002");
    a.connect(process.relayPort());
    b.connect(process.relayPort());
    ASSERT_EQ(a.fireevent().errorCode, 0);
    ASSERT_EQ(b.fireevent().errorCode, 0);
    ASSERT_TRUE(a.waitFor(1, 5000));
    a.clear();
    // Each handler asks the server something while the other's broadcast waits for it.
    QString seen[2];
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
