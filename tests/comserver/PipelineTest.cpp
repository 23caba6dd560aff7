// Requests a client sends ahead of their answers, against a server thread that waits for the client's
// callback meanwhile: the client's other requests wait their turn and are answered in the order they
// arrived; only the calls its callback makes back to the server (naming the callback in `within`) run
// inside the wait, and those nest at most Channel::MaxNestedRequests deep; a full request queue stops
// the reading instead of dropping the client, unless an answer is awaited on that connection. And what
// waits to be sent to a client that reads nothing counts against its limit and the process's budget.
#include "comserver/Channel.h"
#include "comserver/ClientConnection.h"
#include "comserver/ObjectServer.h"
#include "tests/comserver/RawClient.h"
#include "tests/comserver/TestClasses.h"
#include "tests/support/ProgramProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace nv::com;

namespace {

const QString kClsid = QStringLiteral("{7A1C0F3E-2B44-4E61-9D0B-5C3F2A1E0B71}");
constexpr std::uint64_t kCallbackRef = 5; // the callback object the raw client says it has

// The raw client of this file's class.
class RawClient : public nv::test::RawClient
{
public:
    explicit RawClient(std::uint16_t port) : nv::test::RawClient(port, kClsid) {}
};

class Pipeline : public ::testing::Test
{
protected:
    void listen(const Channel::Options& channel = Channel::Options())
    {
        server.addClass(std::make_shared<ClassFactory>(nv::test::TestClassInfo(kClsid, "TestObject", true)));
        ObjectServer::Options options;
        options.channel = channel;
        QString error;
        ASSERT_TRUE(server.listen(options, &error)) << error.toStdString();
    }

    ObjectServer server;
};

const QVariant kCallback = QVariant::fromValue(nv::ObjectRef{kCallbackRef});

TEST_F(Pipeline, WhileACallWaitsForTheCallbackOnlyTheCallbacksOwnCallsRunAndTheRestKeepTheirOrder)
{
    listen();
    RawClient client(server.port());
    // CallBack waits for our callback; 20 calls are queued behind it.
    std::vector<Message> burst{client.call(2, "CallBack", {kCallback, "first"})};
    for (std::uint32_t i = 0; i < 20; ++i)
        burst.push_back(client.call(10 + i, "Echo", {int(i)}));
    ASSERT_TRUE(client.send(burst));
    const Message callback = client.next();
    ASSERT_EQ(callback.kind, Message::Kind::Call) << "a queued call was answered before the callback came";
    EXPECT_EQ(callback.within, 2u) << "the server's callback names the call it is made from";

    // A call made from inside the callback runs at once, ahead of the 20 queued ones.
    ASSERT_TRUE(client.send({client.call(100, "Add", {40, 2}, callback.id)}));
    Message nested = client.next();
    ASSERT_EQ(nested.kind, Message::Kind::Reply);
    EXPECT_EQ(nested.id, 100u) << "the callback's own call waited behind the queued ones";
    EXPECT_EQ(nested.reply.result, QVariant(42));

    CallResult answer;
    answer.result = QStringLiteral("ok");
    answer.outArgs = {QVariant(), QStringLiteral("seen")};
    ASSERT_TRUE(client.send({Message::replyTo(callback.id, answer)}));
    std::vector<std::uint32_t> order;
    for (int i = 0; i < 21; ++i) {
        const Message reply = client.next();
        ASSERT_EQ(reply.kind, Message::Kind::Reply);
        order.push_back(reply.id);
    }
    std::vector<std::uint32_t> expected{2};
    for (std::uint32_t i = 0; i < 20; ++i)
        expected.push_back(10 + i);
    EXPECT_EQ(order, expected);
}

TEST_F(Pipeline, CallsFromInsideCallbacksNestOnlyToTheBound)
{
    listen();
    RawClient client(server.port());
    // Each callback calls CallBack again from inside itself: the server nests, and refuses one level
    // past the bound.
    ASSERT_TRUE(client.send({client.call(2, "CallBack", {kCallback, "0"})}));
    std::vector<std::uint32_t> callbacks;
    Message refusal;
    for (int level = 0; level < 3 * Channel::MaxNestedRequests && refusal.id == 0; ++level) {
        const Message m = client.next();
        if (m.kind == Message::Kind::Reply) {
            refusal = m;
            break;
        }
        ASSERT_EQ(m.kind, Message::Kind::Call);
        callbacks.push_back(m.id);
        ASSERT_TRUE(
            client.send({client.call(3 + level, "CallBack", {kCallback, QString::number(level + 1)}, m.id)}));
    }
    ASSERT_NE(refusal.id, 0u) << "calls kept nesting: " << callbacks.size() << " callbacks";
    EXPECT_EQ(refusal.reply.hresult, RPC_E_CALL_REJECTED);
    EXPECT_TRUE(refusal.reply.error.description.contains("nested"))
        << refusal.reply.error.description.toStdString();
    EXPECT_EQ(callbacks.size(), std::size_t(Channel::MaxNestedRequests + 1)); // the first is no nesting
    // The nested calls still end normally once their callbacks are answered.
    CallResult answer;
    answer.result = QStringLiteral("ok");
    answer.outArgs = {QVariant(), QStringLiteral("seen")};
    int succeeded = 0;
    for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it) {
        ASSERT_TRUE(client.send({Message::replyTo(*it, answer)}));
        const Message reply = client.next();
        ASSERT_EQ(reply.kind, Message::Kind::Reply);
        succeeded += reply.reply.succeeded() ? 1 : 0;
    }
    EXPECT_EQ(succeeded, Channel::MaxNestedRequests + 1);
}

TEST_F(Pipeline, AFullQueueStopsTheReadingInsteadOfDroppingTheClient)
{
    Channel::Options channel;
    channel.maxQueuedRequests = 8;
    listen(channel);
    RawClient client(server.port());
    // A long call hands the reading to the connection's reader, which queues what comes behind it.
    std::vector<Message> burst{client.call(2, "Sleep", {300})};
    for (std::uint32_t i = 0; i < 300; ++i)
        burst.push_back(client.call(10 + i, "Add", {int(i), 0}));
    ASSERT_TRUE(client.send(burst));
    std::vector<std::uint32_t> order;
    for (std::size_t i = 0; i < burst.size(); ++i) {
        const Message reply = client.next();
        ASSERT_EQ(reply.kind, Message::Kind::Reply) << "after " << i << " answers";
        ASSERT_NE(reply.id, 0u) << "the client was dropped after " << i << " answers";
        order.push_back(reply.id);
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// The reader that finds the queue full leaves the frames it has read in its decoder; when the home
// thread takes a request just then, the reader must drain those frames before it reads the socket
// again: the client has sent everything and waits, so nothing more would come to wake it. The moment
// is short, so several clients go through many rounds of a long call (which hands the reading to the
// reader) and a burst behind it, against a queue of two.
TEST_F(Pipeline, FramesHeldBackForAFullQueueAreAnsweredWhenTheQueueEmptiesMeanwhile)
{
    Channel::Options channel;
    channel.maxQueuedRequests = 2;
    listen(channel);
    constexpr int kClients = 4;
    constexpr int kRounds = 15;
    constexpr std::uint32_t kCalls = 300;
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            std::unique_ptr<RawClient> connected;
            try {
                connected = std::make_unique<RawClient>(server.port());
            } catch (const std::exception& e) {
                failures[c] = e.what();
                return;
            }
            RawClient& client = *connected;
            std::uint32_t id = 2;
            for (int round = 0; round < kRounds && failures[c].empty(); ++round) {
                std::vector<Message> burst{client.call(id++, "Sleep", {60})};
                for (std::uint32_t i = 0; i < kCalls; ++i)
                    burst.push_back(client.call(id++, "Add", {int(i), 0}));
                if (!client.send(burst)) {
                    failures[c] = "the calls were not taken";
                    break;
                }
                for (const Message& call : burst) {
                    const Message reply = client.next();
                    if (reply.id != call.id) {
                        const QString got = reply.id != 0     ? QStringLiteral("answer %1").arg(reply.id)
                                            : client.closed() ? QStringLiteral("a close")
                                                              : QStringLiteral("10 s of silence");
                        failures[c] = QStringLiteral("round %1: %2 instead of the answer to call %3")
                                          .arg(round)
                                          .arg(got)
                                          .arg(call.id)
                                          .toStdString();
                        break;
                    }
                }
            }
        });
    for (std::thread& t : clients)
        t.join();
    for (int c = 0; c < kClients; ++c)
        EXPECT_EQ(failures[c], "") << "client " << c;
}

TEST_F(Pipeline, AFullQueueWhileAnAnswerIsAwaitedDropsTheClient)
{
    Channel::Options channel;
    channel.maxQueuedRequests = 8;
    listen(channel);
    ClientConnection other;
    other.connect("127.0.0.1", server.port(), kClsid, QString());
    RawClient client(server.port());
    // The server waits for our callback, which we never answer: its reader must read on to find the
    // answer, so the requests piling up behind cannot be left unread.
    std::vector<Message> burst{client.call(2, "CallBack", {kCallback, "never"})};
    for (std::uint32_t i = 0; i < 300; ++i)
        burst.push_back(client.call(10 + i, "Add", {int(i), 0}));
    client.send(burst);
    while (client.next(5000).id != 0) {
    }
    EXPECT_TRUE(client.closed());
    EXPECT_EQ(other.invoke("Add", {2, 3}), QVariant(5));
}

// `clients` clients each send `calls` 1 MiB Echo calls (one each `sendEveryMs`, or as fast as they
// can), each of whose answers carries the MiB back; with `readBytesEvery20Ms` a client reads that much
// of its answers every 20 ms, else nothing. Gives
// the most bytes that waited to be sent meanwhile, and how many clients the server closed before they
// had sent all.
struct Piling
{
    qint64 mostUnsent = 0;
    int dropped = 0;
};
Piling pileUp(std::uint16_t port, int clients, int calls, qsizetype readBytesEvery20Ms = 0,
              int sendEveryMs = 0)
{
    std::atomic<int> running{clients};
    std::atomic<int> dropped{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            RawClient client(port);
            std::atomic<bool> sent{false};
            std::thread reader([&] {
                if (readBytesEvery20Ms == 0)
                    return;
                QByteArray buffer(readBytesEvery20Ms, Qt::Uninitialized);
                while (!sent && client.receiveSome(buffer.data(), buffer.size()) > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            });
            const QByteArray mib(1024 * 1024, 'x');
            for (int i = 0; i < calls; ++i) {
                // A closed connection is only shut down until its server thread is reaped: our
                // writes stop being taken rather than fail.
                if (!client.send({client.call(2 + i, "Echo", {mib})}, 3000)) {
                    ++dropped;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(sendEveryMs));
            }
            sent = true;
            reader.join();
            --running;
            // Stays connected, reading nothing more, until the others are done.
            while (running > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    Piling piling;
    while (running > 0) {
        piling.mostUnsent = std::max(piling.mostUnsent, Channel::unsentBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& t : threads)
        t.join();
    piling.dropped = dropped;
    return piling;
}

TEST_F(Pipeline, AnswersWaitingForAClientThatReadsTooLittleCountAgainstItsLimit)
{
    Channel::Options channel;
    channel.maxOutboxBytes = 4 * 1024 * 1024;
    listen(channel);
    // The client reads, but less than it is sent: the connection's writer keeps taking what waited in
    // the outbox, and what it is writing counts as much as what still waits.
    const Piling piling = pileUp(server.port(), 1, 64, 128 * 1024, 100);
    EXPECT_EQ(piling.dropped, 1);
    // One answer may be on its way in.
    EXPECT_LE(piling.mostUnsent, channel.maxOutboxBytes + 1024 * 1024 + 4096);
}

TEST_F(Pipeline, TheClientThatTakesTheProcessAboveItsBudgetIsDropped)
{
    Channel::Options channel;
    channel.maxUnsentBytesTotal = 12 * 1024 * 1024; // each client may have the usual 64 MiB
    listen(channel);
    ClientConnection other;
    other.connect("127.0.0.1", server.port(), kClsid, QString());
    const Piling piling = pileUp(server.port(), 3, 40);
    EXPECT_GE(piling.dropped, 1);
    EXPECT_LE(piling.mostUnsent, channel.maxUnsentBytesTotal);
    EXPECT_EQ(other.invoke("Add", {2, 3}), QVariant(5));
}

// Four clients that send large calls ahead of their answers and read none of them hold the process's
// budget of unsent bytes (16 MiB here, answers of 1 MiB, about 3.6 MiB for each); a fifth that asks for
// a 3 MiB answer and reads it gets it, every time: the peers holding the budget pay for it, the one
// with the most first.
TEST_F(Pipeline, PeersHoldingTheUnsentBudgetPayForItAndAnotherPeersLargeAnswerIsSent)
{
    Channel::Options channel;
    channel.maxUnsentBytesTotal = 16 * 1024 * 1024;
    listen(channel);
    const QByteArray mib(1024 * 1024, 'x');
    const QByteArray large(3 * 1024 * 1024, 'v');
    const qint64 filled = channel.maxUnsentBytesTotal - 3 * 1024 * 1024 / 2;
    // Until unsentBytes() moves, or `ms` passed; polled finely, since most answers move it at once.
    const auto moved = [](qint64 before, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Channel::unsentBytes() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Channel::unsentBytes() != before;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<RawClient>> holders;
        for (int h = 0; h < 4; ++h)
            holders.push_back(std::make_unique<RawClient>(server.port()));
        // One call at a time, in turn, until the answers left waiting all but fill the budget. The
        // first answers of a holder go into the sockets' buffers and count nowhere; once one of its
        // answers waited, all its next ones wait too, and each is waited for however slow the
        // server is (a loaded machine), so the budget is never overshot.
        std::vector<bool> waiting(holders.size(), false);
        for (std::uint32_t id = 2; Channel::unsentBytes() < filled && id < 400; ++id) {
            const std::size_t h = id % holders.size();
            RawClient& holder = *holders[h];
            const qint64 before = Channel::unsentBytes();
            ASSERT_TRUE(holder.send({holder.call(id, "Echo", {mib})}, 5000));
            if (moved(before, waiting[h] ? 10000 : 40))
                waiting[h] = true;
        }
        ASSERT_GE(Channel::unsentBytes(), filled);
        ASSERT_LE(Channel::unsentBytes(), channel.maxUnsentBytesTotal);

        ClientConnection fifth;
        fifth.connect("127.0.0.1", server.port(), kClsid, QString());
        const CallResult answer = fifth.call("Echo", {large});
        ASSERT_TRUE(answer.succeeded()) << answer.error.description.toStdString();
        EXPECT_EQ(answer.result.toByteArray(), large);
        EXPECT_LE(Channel::unsentBytes(), channel.maxUnsentBytesTotal);
        holders.clear();
        ASSERT_TRUE(nv::test::WaitUntil([] { return Channel::unsentBytes() == 0; }))
            << Channel::unsentBytes() << " bytes still wait for peers that are gone";
    }
}

} // namespace
