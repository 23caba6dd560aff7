// The real NvsoftTransSrv under clients that send many calls ahead of their answers, straight to its
// endpoint and through NvSocket: one that sends itself messages through a callback it never answers,
// and one that sends 5,000 messages to a peer that answers. The server lives, its memory stays
// bounded, and the answers come back in the order the calls were sent.
#include "TransClient.h"
#include "TransServerProcess.h"

#include "tests/comserver/RawClient.h"
#include "tests/support/ProcStatus.h"

#include <gtest/gtest.h>

#include <thread>

using namespace nv;
using namespace nv::test;

namespace {

constexpr int kLimitMs = 1000;

struct Road
{
    const char* name;
    bool throughRelay;
};
const Road kRoads[] = {{"straight to the endpoint", false}, {"through NvSocket", true}};

class PipelinedCalls : public ::testing::TestWithParam<Road>
{
protected:
    std::uint16_t port() const
    {
        return GetParam().throughRelay ? process.relayPort() : process.directPort();
    }
    qint64 serverPid() { return process.server().processId(); }
    // The server's peak resident memory so far, in kB.
    qint64 peakKb() { return procStatusField(serverPid(), "VmHWM:"); }
    QVariantList sendmsg(const QByteArray& from, const QByteArray& to, const QByteArray& body) const
    {
        return {"sendmsg", headerBytes(from), messageBytes(to, body), QVariant(), QVariant(), QVariant()};
    }

    TransServerProcess process{kLimitMs};
};

TEST_P(PipelinedCalls, AClientSendingItselfMessagesThroughACallbackThatNeverAnswersCannotBringTheServerDown)
{
    TransClient other("0002");
    other.connect(port());
    ASSERT_EQ(other.fireevent().errorCode, 0);
    const qint64 before = peakKb();

    RawClient self(port(), trans::kClsid, trans::kProgId);
    ASSERT_TRUE(self.send({self.call(2, "Call",
                                     {"fireevent", headerBytes("0001"), false,
                                      QVariant::fromValue(nv::ObjectRef{7}), QVariant(), QVariant()})}));
    ASSERT_EQ(self.nextReply().reply.outArgs.value(5), QVariant(0));
    // 4,000 calls, 20 each 10 ms: a server that ran each inside the wait of the one before would keep
    // up with them and nest 4,000 deep.
    std::thread sending([&] {
        for (std::uint32_t i = 0; i < 4000; i += 20) {
            std::vector<com::Message> some;
            for (std::uint32_t k = i; k < i + 20; ++k)
                some.push_back(self.call(10 + k, "Call", sendmsg("0001", "0001", QByteArray::number(k))));
            if (!self.send(some, 1000))
                return; // closed: what is left is not taken
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Our notices go unanswered; the server answers what it can and closes us for sending too much
    // ahead while it waits for our answer.
    std::uint32_t last = 0;
    bool inOrder = true;
    for (com::Message m = self.nextReply(); m.id != 0; m = self.nextReply()) {
        inOrder = inOrder && m.id > last;
        last = m.id;
        if (last == 10 + 3999)
            break; // every call answered (a server that stops waiting for a client that never answers)
    }
    sending.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(process.server().state(), QProcess::Running)
        << process.dir().readFile("NvsoftTransSrv.log").constData();
    // Everyone else is still served.
    EXPECT_EQ(other.call("getip", QByteArray("0002")).returnData, "127.0.0.1");
    EXPECT_EQ(other.call("sendmsg", messageBytes("0002", "still here")).errorCode, 0);
    EXPECT_LT(peakKb() - before, 64 * 1024) << "kB more at the peak";
}

TEST_P(PipelinedCalls, FiveThousandMessagesToAPeerThatAnswersComeBackInOrder)
{
    TransClient peer("0002");
    peer.connect(port());
    ASSERT_EQ(peer.fireevent().errorCode, 0);
    const qint64 before = peakKb();

    constexpr std::uint32_t kCalls = 5000;
    RawClient sender(port(), trans::kClsid, trans::kProgId);
    std::thread sending([&] {
        std::vector<com::Message> burst;
        for (std::uint32_t i = 0; i < kCalls; ++i)
            burst.push_back(sender.call(10 + i, "Call", sendmsg("0001", "0002", QByteArray::number(i))));
        sender.send(burst);
    });
    std::vector<std::uint32_t> answered;
    int delivered = 0;
    for (com::Message m = sender.nextReply(); m.id != 0; m = sender.nextReply()) {
        answered.push_back(m.id);
        delivered += m.reply.outArgs.value(5) == QVariant(0) ? 1 : 0;
        if (answered.size() == kCalls)
            break;
    }
    sending.join();
    ASSERT_EQ(answered.size(), std::size_t(kCalls))
        << process.dir().readFile("NvsoftTransSrv.log").constData();
    EXPECT_TRUE(std::is_sorted(answered.begin(), answered.end()));
    EXPECT_EQ(delivered, int(kCalls));
    ASSERT_TRUE(peer.waitFor(kCalls, 10000));
    const auto notices = peer.received();
    bool noticesInOrder = true;
    for (std::uint32_t i = 0; i < kCalls; ++i)
        noticesInOrder = noticesInOrder &&
                         notices[i].bytes.mid(20, 10).startsWith(QByteArray(QByteArray::number(i) + '\0'));
    EXPECT_TRUE(noticesInOrder);
    EXPECT_EQ(process.server().state(), QProcess::Running);
    EXPECT_LT(peakKb() - before, 64 * 1024) << "kB more at the peak";
}

INSTANTIATE_TEST_SUITE_P(Roads, PipelinedCalls, ::testing::ValuesIn(kRoads), [](const auto& info) {
    return info.param.throughRelay ? "ThroughNvSocket" : "Straight";
});

} // namespace
