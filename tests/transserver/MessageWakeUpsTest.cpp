// A message from one client to another through the real NvsoftTransSrv, as the server's threads see
// it: the thread that runs the sender's sendmsg reads the receiver's answer itself, so a message
// costs the server two sleeps (the sender's call, the receiver's answer) and no hand-over between its
// threads. And what that must not cost: the receiver's own calls are answered while the sender's
// thread reads its connection, and so is the sender's call back from inside a message it is sent
// meanwhile; a receiver that closes, never finishes its answer's frame, or never answers, is noticed
// there at once, at the frame time limit, and at the callback time-out.
#include "TransClient.h"
#include "TransServerProcess.h"

#include "tests/comserver/RawClient.h"
#include "tests/support/ProcStatus.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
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

TEST_F(MessageWakeUps, SendersRacingForOneReceiverAndClientsSendingToEachOtherAreAllAnswered)
{
    // Who sends to whom: every user is online with a callback that answers, and sends its messages
    // one at a time, all users at once.
    struct Case
    {
        const char* what;
        std::vector<std::pair<QByteArray, QByteArray>> routes; // from, to
    };
    const Case cases[] = {
        {"eight senders, one receiver",
         {{"0011", "0002"},
          {"0012", "0002"},
          {"0013", "0002"},
          {"0014", "0002"},
          {"0015", "0002"},
          {"0016", "0002"},
          {"0017", "0002"},
          {"0018", "0002"}}},
        {"two clients sending to each other", {{"0003", "0004"}, {"0004", "0003"}}},
    };
    constexpr int kMessages = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<QByteArray, std::unique_ptr<RawClient>> clients;
        std::map<QByteArray, int> noticed;
        std::map<QByteArray, QString> failed;
        std::mutex counting;
        std::vector<std::thread> threads;
        std::map<QByteArray, std::atomic<int>> replies;
        for (const auto& [from, to] : c.routes) {
            for (const QByteArray& user : {from, to}) {
                if (clients.count(user))
                    continue;
                clients[user] = onlineClient(user);
                replies[user] = 0;
                // One thread per client reads it from its login on (the later logins are told to
                // it): answers the server's notices, counts our replies.
                threads.emplace_back([&, user = user, client = clients[user].get()] {
                    for (com::Message m = client->next(); m.id != 0; m = client->next()) {
                        if (m.kind == com::Message::Kind::Call) {
                            client->send({com::Message::replyTo(m.id, noticeAnswer())});
                            std::lock_guard lock(counting);
                            if (m.args.value(0) == QVariant("RecvMsg")) // not the others' login notices
                                ++noticed[user];
                        } else {
                            if (m.reply.outArgs.value(5) != QVariant(0)) {
                                std::lock_guard lock(counting);
                                failed[user] = m.reply.error.description;
                            }
                            ++replies[user];
                        }
                    }
                });
            }
        }
        std::vector<std::thread> senders;
        for (const auto& [from, to] : c.routes)
            senders.emplace_back([&, from = from, to = to] {
                RawClient& client = *clients[from];
                for (int i = 0; i < kMessages; ++i) {
                    const int before = replies[from];
                    client.send({client.call(100 + i, "Call", sendmsg(from, to, QByteArray::number(i)))});
                    QElapsedTimer waited;
                    waited.start();
                    while (replies[from] == before && waited.elapsed() < 10000)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        for (std::thread& t : senders)
            t.join();
        std::map<QByteArray, int> expected;
        for (const auto& [from, to] : c.routes)
            expected[to] += kMessages;
        for (int i = 0; i < 200; ++i) {
            std::lock_guard lock(counting);
            if (noticed == expected)
                break;
            counting.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            counting.lock();
        }
        for (auto& [user, client] : clients)
            client->shutdown();
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(noticed, expected);
        EXPECT_TRUE(failed.empty()) << failed.begin()->second.toStdString()
                                    << process.dir().readFile("NvsoftTransSrv.log").right(2000).constData();
        for (const auto& [from, to] : c.routes)
            EXPECT_EQ(replies[from], kMessages) << from.constData();
    }
    EXPECT_EQ(process.server().state(), QProcess::Running);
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

TEST_F(MessageWakeUps, ASendersCallbackCallingBackIsAnsweredWhileItsThreadWaitsForAnotherAnswer)
{
    // A's message to B is in flight: A's thread on the server waits for B's answer. B, answering,
    // sends A a message, and A, answering that one, calls the server back from inside it. That call
    // belongs to A's connection, whose thread is the one waiting: it must still be run, promptly,
    // or the three wait on each other until the callback time-out.
    std::unique_ptr<RawClient> a = onlineClient("000A");
    std::thread toldOfB([&] { // B's login, told to A
        const com::Message notice = a->next();
        a->send({com::Message::replyTo(notice.id, noticeAnswer())});
    });
    std::unique_ptr<RawClient> b = onlineClient("000B");
    toldOfB.join();
    ASSERT_TRUE(a->send({a->call(3, "Call", sendmsg("000A", "000B", "to b"))}));
    const com::Message toB = b->next();
    ASSERT_EQ(toB.kind, com::Message::Kind::Call);
    QElapsedTimer timer;
    timer.start();
    com::Message reply = b->call(20, "Call", sendmsg("000B", "000A", "to a"));
    reply.within = toB.id;
    ASSERT_TRUE(b->send({reply}));
    const com::Message toA = a->next();
    ASSERT_EQ(toA.kind, com::Message::Kind::Call);
    com::Message callBack = a->call(
        30, "Call", {"getip", headerBytes("000A"), QByteArray("000B"), QVariant(), QVariant(), QVariant()});
    callBack.within = toA.id;
    ASSERT_TRUE(a->send({callBack}));
    EXPECT_EQ(a->nextReply(kCallbackTimeoutMs * 2).id, 30u);
    ASSERT_TRUE(a->send({com::Message::replyTo(toA.id, noticeAnswer())}));
    const com::Message deliveredToA = b->nextReply(kCallbackTimeoutMs * 2);
    EXPECT_EQ(deliveredToA.id, 20u);
    EXPECT_EQ(deliveredToA.reply.outArgs.value(5), QVariant(0));
    EXPECT_LT(timer.elapsed(), kCallbackTimeoutMs / 3);
    ASSERT_TRUE(b->send({com::Message::replyTo(toB.id, noticeAnswer())}));
    const com::Message deliveredToB = a->nextReply(kCallbackTimeoutMs * 2);
    EXPECT_EQ(deliveredToB.id, 3u);
    EXPECT_EQ(deliveredToB.reply.outArgs.value(5), QVariant(0));
}

TEST_F(MessageWakeUps, AReceiverThatClosesStallsOrNeverAnswersIsNoticedAtOnceOrAtItsLimit)
{
    struct Case
    {
        const char* what;
        enum
        {
            Closes,
            Stalls,
            Silent
        } does;
        int soonestMs;
        int latestMs;
    };
    for (const Case& c : {Case{"closes", Case::Closes, 0, kCallbackTimeoutMs / 3},
                          Case{"stalls in its answer's frame", Case::Stalls, kFrameMs - 50, kFrameMs * 3 / 2},
                          Case{"never answers", Case::Silent, kCallbackTimeoutMs - 50,
                               kCallbackTimeoutMs + kCallbackTimeoutMs / 4}}) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<RawClient> receiver = onlineClient("0002", c.does == Case::Stalls);
        RawClient sender(process.directPort(), trans::kClsid, trans::kProgId);
        ASSERT_TRUE(sender.send({sender.call(3, "Call", sendmsg("0001", "0002", "hello"))}));
        const com::Message notice = receiver->next();
        ASSERT_EQ(notice.kind, com::Message::Kind::Call);
        QElapsedTimer timer;
        timer.start();
        if (c.does == Case::Stalls)
            receiver->sendRaw(
                com::FrameDecoder::frame(com::Message::replyTo(notice.id, noticeAnswer()).encode()).left(6));
        else if (c.does == Case::Closes)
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
