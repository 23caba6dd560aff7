// The relay's road past the handshake, with NvSocket as a real process: a server killed while its
// clients are admitted (mid-call and idle, handed over or relayed) leaves none of them hanging, and
// its handed-over clients give their places under the connection cap back; many sessions
// at once with pipelined frames of mixed sizes each get their own frames back intact and in order; and a
// client that reads nothing holds up neither the other sessions nor more than a bounded amount of the relay's
// memory, and neither do the refusals of further Creates it never reads. In process: a relayed session's
// drops are counted by reason in the peer log. With the test server as a process: large frames give
// their memory back once answered, and unfinished ones hold no more than the server's budget.
#include "comserver/ClientConnection.h"
#include "comserver/FrameDecoder.h"
#include "comserver/IniRegistryStore.h"
#include "comserver/Message.h"
#include "comserver/TcpListener.h"
#include "comserver/TcpSocket.h"
#include "socketserver/SocketRelay.h"
#include "tests/comserver/RawFrames.h"
#include "tests/support/ProcStatus.h"
#include "tests/support/RelayProcess.h"
#include "tests/support/TempAppDir.h"

#include "foundation/core/Variant.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <list>
#include <random>
#include <thread>

using namespace nv::com;

namespace {

const QString kA = QStringLiteral("{AAAAAAAA-0000-4000-8000-00000000000A}");
const QString kEcho = QStringLiteral("{EEEEEEEE-0000-4000-8000-00000000000E}");

// A peer standing for a class's server: answers NvSocket's question and the Create (with an object
// reference), and then sends every frame it gets back unchanged, at once and in order. Frames are
// checked by the client, so what the relay does to them (reorder, split, join, lose) shows byte for
// byte.
class EchoPeer
{
public:
    EchoPeer()
    {
        QString error;
        EXPECT_TRUE(m_listener.listen("127.0.0.1", 0, &error)) << error.toStdString();
        m_accept = std::thread([this] {
            for (;;) {
                TcpSocket socket = m_listener.accept();
                if (!socket.isValid())
                    return;
                std::lock_guard lock(m_mutex);
                m_sockets.push_back(std::move(socket));
                TcpSocket* peer = &m_sockets.back();
                m_threads.emplace_back([peer] { echo(*peer); });
            }
        });
    }
    ~EchoPeer()
    {
        m_listener.close();
        m_accept.join();
        std::lock_guard lock(m_mutex);
        for (TcpSocket& s : m_sockets)
            s.shutdown();
        for (std::thread& t : m_threads)
            t.join();
    }
    QString endpoint() const { return QStringLiteral("127.0.0.1:%1").arg(m_listener.port()); }

private:
    static void echo(TcpSocket& socket)
    {
        FrameDecoder decoder(64 * 1024 * 1024);
        QByteArray payload;
        char buffer[64 * 1024];
        bool created = false;
        for (;;) {
            const qsizetype n = socket.receive(buffer, sizeof buffer, -1);
            if (n <= 0)
                return;
            decoder.append(buffer, n);
            while (decoder.next(payload) == FrameDecoder::Status::Frame) {
                QByteArray answer = payload;
                if (!created) {
                    // NvSocket's question whether this is the class's server is answered yes, as the
                    // class's own server answers it; the Create with an object.
                    const Message request = Message::decode(payload);
                    CallResult object;
                    created = request.kind == Message::Kind::Create;
                    if (created)
                        object.result = QVariant::fromValue(nv::ObjectRef{1});
                    answer = Message::replyTo(request.id, object).encode();
                }
                if (!socket.sendAll(FrameDecoder::frame(answer), 30000))
                    return;
            }
        }
    }

    TcpListener m_listener;
    std::thread m_accept;
    std::mutex m_mutex;
    std::list<TcpSocket> m_sockets;
    std::list<std::thread> m_threads;
};

// Connects to the relay and has the echo class created; an invalid socket on failure.
TcpSocket openEchoSession(quint16 relayPort, FrameDecoder& decoder)
{
    QString error;
    TcpSocket socket = TcpSocket::connectTo("127.0.0.1", relayPort, 2000, &error);
    if (!socket.isValid() ||
        !socket.sendAll(FrameDecoder::frame(Message::create(1, kEcho, QString()).encode()), 2000))
        return TcpSocket();
    QByteArray payload;
    char buffer[4096];
    while (decoder.next(payload) != FrameDecoder::Status::Frame) {
        const qsizetype n = socket.receive(buffer, sizeof buffer, 5000);
        if (n <= 0)
            return TcpSocket();
        decoder.append(buffer, n);
    }
    if (!Message::decode(payload).reply.succeeded())
        return TcpSocket();
    return socket;
}

// Frame `index` of session `session`: its numbers first, then `size` bytes that depend on both.
QByteArray testFrame(int session, int index, int size)
{
    QByteArray payload = QByteArray::number(session) + ':' + QByteArray::number(index) + ':';
    std::mt19937 bytes(static_cast<unsigned>(session * 100003 + index));
    payload.reserve(payload.size() + size);
    for (int i = 0; i < size; ++i)
        payload.append(static_cast<char>(bytes() & 0xFF));
    return payload;
}

qint64 residentKb(qint64 pid)
{
    return nv::test::procStatusField(pid, "VmRSS:");
}

void registerEcho(const EchoPeer& peer)
{
    IniRegistryStore registry;
    registry.setValue("CLSID\\" + kEcho, "Sockets", "1");
    registry.setValue("CLSID\\" + kEcho, "Endpoint", peer.endpoint());
}

} // namespace

namespace {

// Starts the test server serving class A and returns its first line ("ready ..." once it serves).
QString startTestServerA(QProcess& server)
{
    server.start(NV_TEST_SERVER, {kA + ":TestA:1"});
    EXPECT_TRUE(server.waitForStarted(5000));
    QElapsedTimer timer;
    timer.start();
    while (!server.canReadLine() && timer.elapsed() < 10000)
        server.waitForReadyRead(100);
    return QString::fromLocal8Bit(server.readLine()).trimmed();
}

qint64 threadsOf(qint64 pid)
{
    return nv::test::procStatusField(pid, "Threads:");
}

} // namespace

// On both roads: clients handed over to the server (the default), whose connections then exist only
// in the server process, and clients relayed (--hand-off 0).
TEST(RelayRoad, ServerKilledWhileClientsAreAdmittedLeavesNoneHanging)
{
    struct Road
    {
        const char* name;
        QStringList options;
        bool handedOver;
    } roads[] = {{"hand-off", {}, true}, {"relay", {"--hand-off", "0"}, false}};
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        nv::test::TempAppDir dir;
        QProcess server;
        server.setProcessChannelMode(QProcess::SeparateChannels);
        auto startServer = [&] { return startTestServerA(server); };
        ASSERT_TRUE(startServer().startsWith("ready ")) << "the test server did not start";
        nv::test::RelayProcess relay;
        const quint16 port = relay.start(NV_SOCKET_PROGRAM, road.options);
        ASSERT_NE(port, 0);

        constexpr int kBusy = 4, kIdle = 4;
        std::vector<std::unique_ptr<ClientConnection>> clients;
        for (int i = 0; i < kBusy + kIdle; ++i) {
            clients.push_back(std::make_unique<ClientConnection>());
            clients.back()->connect("127.0.0.1", port, kA, QString());
            ASSERT_EQ(clients.back()->invoke("Who"), QVariant("TestA"));
        }
        // Relayed, each client holds two threads of NvSocket's; handed over, none.
        const qint64 pid = relay.process().processId();
        QElapsedTimer settle;
        settle.start();
        while (road.handedOver && threadsOf(pid) >= kBusy + kIdle && settle.elapsed() < 3000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (road.handedOver)
            EXPECT_LT(threadsOf(pid), kBusy + kIdle) << "the clients were not handed over";
        else
            EXPECT_GE(threadsOf(pid), 2 * (kBusy + kIdle));

        // The busy ones wait in a call the server would take a minute to answer.
        std::vector<std::future<HRESULT>> busy;
        for (int i = 0; i < kBusy; ++i)
            busy.push_back(std::async(std::launch::async,
                                      [&, i] { return clients[i]->call("Sleep", {60000}).hresult; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QElapsedTimer sinceKill;
        server.kill();
        server.waitForFinished(5000);
        sinceKill.start();
        for (int i = 0; i < kBusy; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(busy[i].wait_for(std::chrono::seconds(5)), std::future_status::ready)
                << "a call in flight when the server died must fail, not wait";
            EXPECT_EQ(busy[i].get(), RPC_E_DISCONNECTED);
        }
        EXPECT_LT(sinceKill.elapsed(), 3000);
        for (int i = kBusy; i < kBusy + kIdle; ++i) {
            SCOPED_TRACE(i);
            QElapsedTimer timer;
            timer.start();
            EXPECT_EQ(clients[i]->call("Who").hresult, RPC_E_DISCONNECTED);
            EXPECT_LT(timer.elapsed(), 2000);
        }

        // The server comes back (with a new endpoint): new clients are served, the relay kept nothing stale.
        ASSERT_TRUE(startServer().startsWith("ready ")) << "the test server did not start again";
        ClientConnection again;
        again.connect("127.0.0.1", port, kA, QString());
        EXPECT_EQ(again.invoke("Add", {2, 3}), QVariant(5));
        server.kill();
        server.waitForFinished(5000);
    }
}

// NvSocket counts handed-over clients against MaxConnections through their local connections, which
// the kernel closes when the server process dies: the places of a killed server's clients are free
// for the clients of its next start.
TEST(RelayRoad, ClientsOfAKilledServerGiveTheirPlacesBack)
{
    nv::test::TempAppDir dir;
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    auto startServer = [&] { return startTestServerA(server); };
    ASSERT_TRUE(startServer().startsWith("ready ")) << "the test server did not start";
    nv::test::RelayProcess relay;
    const quint16 port = relay.start(NV_SOCKET_PROGRAM, {"--max-connections", "2"});
    ASSERT_NE(port, 0);
    const qint64 pid = relay.process().processId();
    auto connectedClient = [&] {
        auto client = std::make_unique<ClientConnection>();
        client->connect("127.0.0.1", port, kA, QString());
        return client;
    };
    std::vector<std::unique_ptr<ClientConnection>> clients;
    clients.push_back(connectedClient());
    clients.push_back(connectedClient());
    for (auto& client : clients)
        ASSERT_EQ(client->invoke("Who"), QVariant("TestA"));
    // Both handed over (NvSocket holds no thread for them) and counted: a third is closed at once.
    QElapsedTimer settle;
    settle.start();
    while (threadsOf(pid) >= 6 && settle.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LT(threadsOf(pid), 6) << "the clients were not handed over";
    EXPECT_THROW(connectedClient(), ComError) << "two handed-over clients fill a cap of two";

    server.kill();
    server.waitForFinished(5000);
    ASSERT_TRUE(startServer().startsWith("ready ")) << "the test server did not start again";
    // NvSocket notices the ends on its own; a client that came too early would be closed at once.
    std::unique_ptr<ClientConnection> again;
    QElapsedTimer timer;
    timer.start();
    while (!again && timer.elapsed() < 5000) {
        try {
            again = connectedClient();
        } catch (const ComError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(again) << "the killed server's clients still hold their places";
    EXPECT_EQ(again->invoke("Add", {2, 3}), QVariant(5));
    EXPECT_LT(timer.elapsed(), 3000);
    server.kill();
    server.waitForFinished(5000);
}

TEST(RelayRoad, ManySessionsWithPipelinedFramesGetTheirOwnFramesIntactAndInOrder)
{
    nv::test::TempAppDir dir;
    EchoPeer peer;
    registerEcho(peer);
    nv::test::RelayProcess relay;
    const quint16 port = relay.start(NV_SOCKET_PROGRAM, {"--max-new-per-address", "0"});
    ASSERT_NE(port, 0);

    // Sizes from one byte to past the relay's read size and the socket buffers, so frames are split
    // across reads and several land in one read; each session writes them in pieces of its own sizes
    // while it reads the echoes on another thread.
    constexpr int kSessions = 32, kFrames = 150;
    const int sizes[] = {1, 17, 300, 4096, 65530, 70000, 250000};
    std::vector<std::future<QString>> results;
    for (int s = 0; s < kSessions; ++s)
        results.push_back(std::async(std::launch::async, [&, s]() -> QString {
            FrameDecoder decoder(64 * 1024 * 1024);
            TcpSocket socket = openEchoSession(port, decoder);
            if (!socket.isValid())
                return "no session";
            std::thread writer([&] {
                std::mt19937 pieces(static_cast<unsigned>(s));
                QByteArray pending;
                for (int i = 0; i < kFrames; ++i) {
                    pending += FrameDecoder::frame(testFrame(s, i, sizes[(s + i) % std::size(sizes)]));
                    if (i % 5 != 4 && i + 1 < kFrames)
                        continue; // a few frames go out together
                    while (!pending.isEmpty()) {
                        const qsizetype piece = std::min<qsizetype>(pending.size(), 1 + pieces() % 90000);
                        if (!socket.sendAll(pending.left(piece), 10000))
                            return;
                        pending.remove(0, piece);
                    }
                }
            });
            QString failure;
            QByteArray payload;
            char buffer[64 * 1024];
            for (int i = 0; i < kFrames && failure.isEmpty();) {
                const FrameDecoder::Status status = decoder.next(payload);
                if (status == FrameDecoder::Status::Frame) {
                    if (payload != testFrame(s, i, sizes[(s + i) % std::size(sizes)]))
                        failure = QStringLiteral("frame %1 came back as %2")
                                      .arg(i)
                                      .arg(QString::fromLatin1(payload.left(16)));
                    ++i;
                    continue;
                }
                const qsizetype n = socket.receive(buffer, sizeof buffer, 20000);
                if (n <= 0)
                    failure = QStringLiteral("connection ended after %1 frames").arg(i);
                else
                    decoder.append(buffer, n);
            }
            socket.shutdown();
            writer.join();
            return failure;
        }));
    for (int s = 0; s < kSessions; ++s)
        EXPECT_EQ(results[s].get().toStdString(), "") << "session " << s;
}

TEST(RelayRoad, AClientThatReadsNothingHoldsUpNeitherOthersNorMemory)
{
    nv::test::TempAppDir dir;
    EchoPeer peer;
    registerEcho(peer);
    nv::test::RelayProcess relay;
    const quint16 port =
        relay.start(NV_SOCKET_PROGRAM, {"--frame-ms", "60000", "--max-new-per-address", "0"});
    ASSERT_NE(port, 0);
    const qint64 pid = relay.process().processId();

    FrameDecoder slowDecoder(64 * 1024 * 1024);
    TcpSocket slow = openEchoSession(port, slowDecoder);
    ASSERT_TRUE(slow.isValid());
    FrameDecoder fastDecoder(64 * 1024 * 1024);
    TcpSocket fast = openEchoSession(port, fastDecoder);
    ASSERT_TRUE(fast.isValid());
    const qint64 residentBefore = residentKb(pid);

    // The slow client sends 1 MiB frames and never reads the echoes: once the kernel's buffers and
    // what the relay holds on its road are full, the relay stops taking its frames.
    constexpr qint64 kOffered = 128LL * 1024 * 1024;
    const QByteArray big = FrameDecoder::frame(QByteArray(1024 * 1024, 'b'));
    std::atomic<qint64> taken{0};
    std::atomic<bool> stopFlood{false};
    std::thread flood([&] {
        while (!stopFlood && taken < kOffered) {
            const qsizetype n = slow.sendNow(big.mid(taken % big.size()), QByteArray());
            if (n < 0)
                return;
            if (n == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            taken += n;
        }
    });

    // Meanwhile the other session's round trips go on as usual.
    const QByteArray small = FrameDecoder::frame(QByteArray("ping"));
    qint64 slowest = 0;
    QElapsedTimer during;
    during.start();
    int trips = 0;
    while (during.elapsed() < 2000) {
        QElapsedTimer trip;
        trip.start();
        ASSERT_TRUE(fast.sendAll(small, 2000));
        QByteArray payload;
        char buffer[256];
        while (fastDecoder.next(payload) != FrameDecoder::Status::Frame) {
            const qsizetype n = fast.receive(buffer, sizeof buffer, 5000);
            ASSERT_GT(n, 0) << "the other session stalled after " << trips << " round trips";
            fastDecoder.append(buffer, n);
        }
        ASSERT_EQ(payload, QByteArray("ping"));
        slowest = std::max(slowest, trip.elapsed());
        ++trips;
    }
    const qint64 residentDuring = residentKb(pid);
    stopFlood = true;
    flood.join();

    EXPECT_LT(slowest, 1000) << "a round trip of the other session waited on the slow one";
    EXPECT_LT(taken.load(), kOffered) << "the slow client's road never filled: nothing held it back";
    // The relay keeps at most about one frame and one read per direction; 16 MiB leaves room for the
    // allocator while being far below what the slow client offered.
    EXPECT_LT(residentDuring - residentBefore, 16 * 1024)
        << "relay grew from " << residentBefore << " kB to " << residentDuring << " kB";
}

// Past the handshake, a frame above the limit and a frame left unfinished drop the session, and each
// drop is counted under its reason and gets its log line (the relay reads the announced length
// before the decoder forgets it). A first frame left unfinished is dropped by the frame limit too,
// long before the handshake limit, and is said to be that, not a missing Create.
TEST(RelayRoad, DropsOfRelayedSessionsAreCountedByReason)
{
    nv::test::TempAppDir dir;
    EchoPeer peer;
    registerEcho(peer);
    nv::relay::RelaySettings settings;
    settings.address = "127.0.0.1";
    settings.port = 0;
    settings.maxFrameBytes = 4000;
    settings.frameMs = 300;
    QStringList lines;
    std::mutex linesMutex;
    nv::relay::SocketRelay relay(nv::relay::ClassLookup(), nv::relay::PeerLog::Limits(),
                                 [&](const QString& line) {
                                     std::lock_guard lock(linesMutex);
                                     lines.append(line);
                                 },
                                 {});
    QString error;
    ASSERT_TRUE(relay.start(settings, &error)) << error.toStdString();

    using Reason = nv::relay::PeerLog::Reason;
    struct Case
    {
        const char* name;
        QByteArray bytes;
        Reason reason;
        const char* line;
        bool created; // the session is past its handshake
    } cases[] = {
        {"frame above the limit", FrameDecoder::header(4001), Reason::FrameTooLarge,
         "frame of 4001 bytes is above the limit of 4000", true},
        {"half a frame, then silence", FrameDecoder::frame(QByteArray(100, 'h')).left(50),
         Reason::FrameUnfinished, "frame left unfinished for 300 ms", true},
        {"half a first frame, then silence", FrameDecoder::frame(QByteArray(100, 'h')).left(50),
         Reason::FrameUnfinished, "frame left unfinished for 300 ms", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto countBefore = relay.peerLog().count(c.reason);
        FrameDecoder decoder(1024 * 1024);
        TcpSocket client =
            c.created ? openEchoSession(relay.port(), decoder)
                      : TcpSocket::connectTo(QStringLiteral("127.0.0.1"), relay.port(), 2000, nullptr);
        ASSERT_TRUE(client.isValid());
        QElapsedTimer sent;
        sent.start();
        ASSERT_TRUE(client.sendAll(c.bytes, 2000));
        char buffer[256];
        qsizetype n;
        while ((n = client.receive(buffer, sizeof buffer, 5000)) > 0) {
        }
        EXPECT_EQ(n, TcpSocket::Closed);
        EXPECT_LT(sent.elapsed(), settings.handshakeMs / 2) << "dropped by a time limit, not this one";
        EXPECT_EQ(relay.peerLog().count(c.reason), countBefore + 1);
        std::lock_guard lock(linesMutex);
        EXPECT_TRUE(!lines.isEmpty() && lines.last().contains(QLatin1String(c.line)))
            << lines.join('\n').toStdString();
    }
}

// A client that sends further Creates the relay refuses, and reads none of the refusals, is stopped
// being read once its unread refusals pile up, as it is when it reads no replies of its server.
TEST(RelayRoad, RefusalsAClientDoesNotReadDoNotPileUp)
{
    nv::test::TempAppDir dir;
    EchoPeer peer;
    registerEcho(peer);
    nv::test::RelayProcess relay;
    const quint16 port = relay.start(NV_SOCKET_PROGRAM, {"--frame-ms", "60000"});
    ASSERT_NE(port, 0);
    const qint64 pid = relay.process().processId();
    FrameDecoder decoder(1024 * 1024);
    TcpSocket client = openEchoSession(port, decoder);
    ASSERT_TRUE(client.isValid());
    const qint64 residentBefore = residentKb(pid);

    QByteArray creates;
    for (int i = 0; i < 1000; ++i)
        creates += FrameDecoder::frame(
            Message::create(std::uint32_t(i + 2), "{00000000-0000-0000-0000-000000000000}", QString())
                .encode());
    qint64 taken = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000) {
        const qsizetype n = client.sendNow(creates.mid(taken % creates.size()), QByteArray());
        ASSERT_GE(n, 0);
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        taken += n;
    }
    const qint64 residentAfter = residentKb(pid);
    // Kept: what the kernel's buffers hold, plus the refusal being written. Read on, the refusals of
    // 3 s of sending come to tens of MiB.
    EXPECT_LT(residentAfter - residentBefore, 8 * 1024)
        << "relay grew from " << residentBefore << " kB to " << residentAfter << " kB; the client sent "
        << taken << " bytes";
}

// A client that takes none of its refusals for FrameMs is closed, as one that takes none of its
// server's replies is; the relay does not keep writing refusals after a part of one.
TEST(RelayRoad, AClientThatTakesNoneOfItsRefusalsIsClosedAfterTheFrameTime)
{
    nv::test::TempAppDir dir;
    EchoPeer peer;
    registerEcho(peer);
    nv::test::RelayProcess relay;
    const quint16 port = relay.start(NV_SOCKET_PROGRAM, {"--frame-ms", "500"});
    ASSERT_NE(port, 0);
    FrameDecoder decoder(1024 * 1024);
    TcpSocket client = openEchoSession(port, decoder);
    ASSERT_TRUE(client.isValid());

    QByteArray creates;
    for (int i = 0; i < 1000; ++i)
        creates += FrameDecoder::frame(
            Message::create(std::uint32_t(i + 2), "{00000000-0000-0000-0000-000000000000}", QString())
                .encode());
    qint64 taken = 0;
    qsizetype n = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        n = client.sendNow(creates.mid(taken % creates.size()), QByteArray());
        if (n < 0)
            break;
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        taken += n;
    }
    EXPECT_LT(n, 0) << "the relay kept the connection of a client that read nothing for " << timer.elapsed()
                    << " ms";
}

namespace {

constexpr qsizetype kLargeFrame = 64 * 1024 * 1024;

// A Call frame of 64 MiB (the frame limit) to class A's "Who", padded with an argument "Who" does not
// take: the server reads and decodes all of it and answers with a short error.
QByteArray largeCallFrame()
{
    const qsizetype overhead =
        Message::call(2, 1, "Who", {QByteArray(kLargeFrame, 'p')}).encode().size() - kLargeFrame;
    return FrameDecoder::frame(
        Message::call(2, 1, "Who", {QByteArray(kLargeFrame - overhead, 'p')}).encode());
}

// The test server's endpoint port from its "ready 127.0.0.1:PORT" line; 0 when it did not start.
std::uint16_t readyPort(const QString& ready)
{
    return ready.startsWith("ready ") ? std::uint16_t(ready.section(':', -1).toUInt()) : 0;
}

// The resident size once it has stopped falling (the server frees what it let go on its own threads).
qint64 settledResidentKb(qint64 pid)
{
    qint64 last = residentKb(pid);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const qint64 now = residentKb(pid);
        if (now >= last)
            return now;
        last = now;
    }
    return last;
}

// The test server serving class A, with eight clients that have created its object, and the server's
// resident size then.
class ServerMemory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::uint16_t port = readyPort(startTestServerA(server));
        ASSERT_NE(port, 0) << "the test server did not start";
        pid = server.processId();
        for (int i = 0; i < 8; ++i) {
            clients.push_back(nv::test::CreatedRawClient(port, kA));
            ASSERT_TRUE(clients.back().isValid());
        }
        residentStart = settledResidentKb(pid);
    }
    void TearDown() override
    {
        server.kill();
        server.waitForFinished(5000);
    }

    nv::test::TempAppDir dir;
    QProcess server;
    qint64 pid = 0;
    std::vector<TcpSocket> clients;
    qint64 residentStart = 0;
};

} // namespace

// A server that has read and answered eight frames of 64 MiB (four clients at a time, as many as
// the default budget of unfinished frames takes) gives their memory back to the system: it does not
// stay at the size it grew to while it read them.
TEST_F(ServerMemory, LargeFramesGiveTheirMemoryBackOnceAnswered)
{
    const QByteArray frame = largeCallFrame();
    for (int wave = 0; wave < 2; ++wave) {
        std::vector<std::future<bool>> answered;
        for (int i = 0; i < 4; ++i)
            answered.push_back(std::async(std::launch::async, [&, i] {
                TcpSocket& client = clients[size_t(wave * 4 + i)];
                if (!client.sendAll(frame, 30000))
                    return false;
                FrameDecoder decoder;
                const QByteArray answer = nv::test::ReadRawFrame(client, decoder, 30000);
                return !answer.isEmpty() && Message::decode(answer).id == 2;
            }));
        for (auto& a : answered)
            ASSERT_TRUE(a.get()) << "a large frame was not answered";
    }
    const qint64 residentAfter = settledResidentKb(pid);
    std::printf("server resident: %lld kB at start, %lld kB after eight 64 MiB frames\n",
                static_cast<long long>(residentStart), static_cast<long long>(residentAfter));
    EXPECT_LT(residentAfter - residentStart, 32 * 1024)
        << "the server stayed at " << residentAfter << " kB after the frames (" << residentStart
        << " kB before)";
}

// Eight clients each send 60 MiB of a 64 MiB frame and then nothing: the server holds no more than its
// budget of unfinished frames (256 MiB by default), not all eight frames; the clients holding the most
// are dropped as the others' bytes need room.
TEST_F(ServerMemory, UnfinishedLargeFramesHoldNoMoreThanTheBudget)
{
    const QByteArray part = largeCallFrame().left(60 * 1024 * 1024);
    std::vector<std::future<bool>> sent;
    for (TcpSocket& client : clients)
        sent.push_back(
            std::async(std::launch::async, [&part, &client] { return client.sendAll(part, 20000); }));
    for (auto& s : sent)
        s.get(); // a client dropped meanwhile cannot send the rest
    std::vector<TcpSocket*> taken;
    for (TcpSocket& client : clients)
        if (!nv::test::ClosedWithin(client, 500))
            taken.push_back(&client);
    const int held = int(taken.size());
    const qint64 residentHeld = settledResidentKb(pid);
    std::printf("server resident: %lld kB at start, %lld kB with eight unfinished 64 MiB frames offered "
                "(%d taken in full)\n",
                static_cast<long long>(residentStart), static_cast<long long>(residentHeld), held);
    EXPECT_LE(held, 4) << "more unfinished frames taken than the budget has room for";
    EXPECT_LT(residentHeld - residentStart, 256 * 1024 + 32 * 1024)
        << "the server grew from " << residentStart << " kB to " << residentHeld << " kB";
}
