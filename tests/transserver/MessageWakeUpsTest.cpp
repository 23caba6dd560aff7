// A message from one client to another through the real NvsoftTransSrv, as the server's threads see
// it: the thread that runs the sender's sendmsg reads the receiver's answer itself, so a message
// costs the server two sleeps (the sender's call, the receiver's answer) and no hand-over between its
// threads. And what that must not cost: the receiver's own calls are answered while the sender's
// thread reads its connection, and a receiver that closes, or never finishes its answer's frame, is
// noticed there at once and at the frame time limit.
#include "TransClient.h"
#include "TransServerProcess.h"

#include "tests/comserver/RawClient.h"
#include "tests/support/ProcStatus.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace nv;
using namespace nv::test;

namespace {

constexpr int kCallbackTimeoutMs = 3000;
constexpr int kFrameMs = 600;

class MessageWakeUps : public ::testing::Test
{
protected:
    static QVariantList sendmsg(const QByteArray& from, const QByteArray& to, const QByteArray& body)
    {
        return {"sendmsg", headerBytes(from), messageBytes(to, body), QVariant(), QVariant(), QVariant()};
    }
    // A client that is online as `user`, with a callback object (id 7) the server calls; straight to
    // the endpoint, or handed over by NvSocket (which holds it to its FrameMs).
    std::unique_ptr<RawClient> onlineClient(const QByteArray& user, bool throughRelay = false)
    {
        auto client = std::make_unique<RawClient>(throughRelay ? process.relayPort() : process.directPort(),
                                                  trans::kClsid, trans::kProgId);
        EXPECT_TRUE(
            client->send({client->call(2, "Call",
                                       {"fireevent", headerBytes(user), false,
                                        QVariant::fromValue(nv::ObjectRef{7}), QVariant(), QVariant()})}));
        EXPECT_EQ(client->nextReply().reply.outArgs.value(5), QVariant(0));
        return client;
    }
    static com::CallResult noticeAnswer()
    {
        com::CallResult answer;
        answer.outArgs = {QVariant(), QVariant(), QVariant(), QVariant(), QVariant()};
        return answer;
    }
    qint64 serverSleeps()
    {
        return procThreadsStatusSum(process.server().processId(), "voluntary_ctxt_switches:");
    }

    TransServerProcess process{kCallbackTimeoutMs,
                               "[NvSocket]\r\nFrameMs=" + QByteArray::number(kFrameMs) + "\r\n"};
};

TEST_F(MessageWakeUps, AMessageCostsTheServerTwoSleeps)
{
    std::unique_ptr<RawClient> receiver = onlineClient("0002");
    std::thread answering([&] {
        for (com::Message m = receiver->next(); m.id != 0; m = receiver->next())
            receiver->send({com::Message::replyTo(m.id, noticeAnswer())});
    });
    RawClient sender(process.directPort(), trans::kClsid, trans::kProgId);
    const com::Message call = sender.call(3, "Call", sendmsg("0001", "0002", "hello"));
    const auto roundTrips = [&](int count) {
        for (int i = 0; i < count; ++i) {
            sender.send({call});
            ASSERT_EQ(sender.nextReply().reply.outArgs.value(5), QVariant(0));
        }
    };
    roundTrips(50); // every thread of the server is running and has slept once
    constexpr int kMessages = 500;
    const qint64 before = serverSleeps();
    roundTrips(kMessages);
    const double perMessage = double(serverSleeps() - before) / kMessages;
    // Two; a little more for the server's own timers. Handing the reading to another thread and back
    // costs five or more.
    EXPECT_LT(perMessage, 2.5) << "sleeps of the server per message";
    receiver->shutdown();
    answering.join();
}

TEST_F(MessageWakeUps, TheReceiversOwnCallsAreAnsweredWhileItsAnswerIsAwaited)
{
    std::unique_ptr<RawClient> receiver = onlineClient("0002");
    RawClient sender(process.directPort(), trans::kClsid, trans::kProgId);
    ASSERT_TRUE(sender.send({sender.call(3, "Call", sendmsg("0001", "0002", "hello"))}));
    const com::Message notice = receiver->next();
    ASSERT_EQ(notice.kind, com::Message::Kind::Call);
    // The sender's thread reads our connection while it waits for our answer: calls we make meanwhile
    // are answered all the same, several in a row.
    for (std::uint32_t id = 10; id < 13; ++id) {
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(receiver->send({receiver->call(
            id, "Call",
            {"getip", headerBytes("0002"), QByteArray("0001"), QVariant(), QVariant(), QVariant()})}));
        const com::Message reply = receiver->nextReply(5000);
        EXPECT_EQ(reply.id, id);
        EXPECT_LT(timer.elapsed(), kCallbackTimeoutMs / 2);
    }
    ASSERT_TRUE(receiver->send({com::Message::replyTo(notice.id, noticeAnswer())}));
    const com::Message delivered = sender.nextReply(5000);
    EXPECT_EQ(delivered.id, 3u);
    EXPECT_EQ(delivered.reply.outArgs.value(5), QVariant(0));
}

TEST_F(MessageWakeUps, AReceiverThatClosesOrStallsItsAnswerIsNoticedAtOnceOrAtTheFrameLimit)
{
    struct Case
    {
        const char* what;
        bool stall; // else the receiver closes
        int soonestMs;
        int latestMs;
    };
    for (const Case& c : {Case{"closes", false, 0, kCallbackTimeoutMs / 3},
                          Case{"stalls in its answer's frame", true, kFrameMs - 50, kFrameMs * 3 / 2}}) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<RawClient> receiver = onlineClient("0002", c.stall);
        RawClient sender(process.directPort(), trans::kClsid, trans::kProgId);
        ASSERT_TRUE(sender.send({sender.call(3, "Call", sendmsg("0001", "0002", "hello"))}));
        const com::Message notice = receiver->next();
        ASSERT_EQ(notice.kind, com::Message::Kind::Call);
        QElapsedTimer timer;
        timer.start();
        if (c.stall)
            receiver->sendRaw(
                com::FrameDecoder::frame(com::Message::replyTo(notice.id, noticeAnswer()).encode()).left(6));
        else
            receiver->shutdown();
        const com::Message failed = sender.nextReply(kCallbackTimeoutMs * 2);
        const qint64 elapsed = timer.elapsed();
        EXPECT_EQ(failed.id, 3u);
        EXPECT_FALSE(failed.reply.succeeded());
        EXPECT_GE(elapsed, c.soonestMs);
        EXPECT_LE(elapsed, c.latestMs);
        // The sender's connection is served on.
        ASSERT_TRUE(sender.send({sender.call(4, "Call", sendmsg("0001", "0003", "nobody"))}));
        EXPECT_EQ(sender.nextReply(5000).id, 4u);
    }
}

} // namespace
