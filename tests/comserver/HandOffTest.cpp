// The object server's hand-off socket, the local end where NvSocket hands a client over: a local peer
// that hands over nothing usable (garbage, a message cut short, no connection attached, another
// version, something that is no TCP connection, more bytes than a frame, a client of a class or a
// programs' folder not its own) is closed and logged, and the
// server goes on taking clients; a client handed over is served from the bytes handed with it, and
// nothing it sent behind a failed first Create is served; a server at its connection cap says so; the
// summary of drops left out of the log is written while clients keep coming; a hand-off cut off by
// the server stopping is not logged as a bad one.
#include "comserver/ObjectServer.h"

#include "comserver/ClassLookup.h"
#include "comserver/FrameDecoder.h"
#include "comserver/HandOff.h"
#include "comserver/IniRegistryStore.h"
#include "comserver/LocalSocket.h"
#include "comserver/Message.h"
#include "comserver/TcpListener.h"
#include "comserver/TcpSocket.h"
#include "tests/comserver/TestClasses.h"
#include "tests/support/TempAppDir.h"

#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

using namespace nv::com;

namespace {

const QString kClsid = QStringLiteral("{0A0A0A0A-0000-4000-8000-0000000000A0}");

// Both ends of a loopback connection: the client's, and the one a server accepted (what NvSocket
// hands over).
struct TcpPair
{
    TcpSocket client;
    TcpSocket accepted;
};

TcpPair tcpPair()
{
    TcpListener listener;
    QString error;
    EXPECT_TRUE(listener.listen("127.0.0.1", 0, &error)) << error.toStdString();
    TcpPair pair;
    pair.client = TcpSocket::connectTo("127.0.0.1", listener.port(), 2000, &error);
    pair.accepted = listener.accept();
    return pair;
}

HandOff handOffOf(const QByteArray& received)
{
    HandOff h;
    h.clientAddress = QStringLiteral("127.0.0.1:4242");
    h.maxFrameBytes = 1024 * 1024;
    h.frameMs = 5000;
    h.clsid = kClsid;
    h.registry = ClassLookup().registryLocation();
    h.received = received;
    return h;
}

// Reads one frame from `socket` within 5 s; an empty array when none came.
QByteArray readFrame(TcpSocket& socket, FrameDecoder& decoder)
{
    QByteArray payload;
    char buffer[4096];
    while (decoder.next(payload) != FrameDecoder::Status::Frame) {
        const qsizetype n = socket.receive(buffer, sizeof buffer, 5000);
        if (n <= 0)
            return QByteArray();
        decoder.append(buffer, n);
    }
    return payload;
}

class HandOffTest : public ::testing::Test
{
protected:
    void SetUp() override { start(ObjectServer::Options()); }

    void start(ObjectServer::Options options, std::unique_ptr<ObjectServer> with = nullptr)
    {
        server = with ? std::move(with) : std::make_unique<ObjectServer>();
        server->addClass(std::make_shared<ClassFactory>(nv::test::TestClassInfo(kClsid, "TestObject", true)));
        options.handOff = true;
        options.handshakeMs = 1000;
        options.channel.maxFrameBytes = 1024 * 1024;
        QString error;
        ASSERT_TRUE(server->listen(options, &error)) << error.toStdString();
        ASSERT_FALSE(server->handOffPath().isEmpty());
        IniRegistryStore registry;
        registry.setValue("CLSID\\" + kClsid, "Sockets", "1");
        registry.setValue("CLSID\\" + kClsid, "Endpoint", server->endpoint());
        registry.setValue("CLSID\\" + kClsid, "Handoff", server->handOffPath());
    }

    LocalSocket connectLocal()
    {
        QString error;
        LocalSocket local = LocalSocket::connectTo(server->handOffPath(), 2000, &error);
        EXPECT_TRUE(local.isValid()) << error.toStdString();
        return local;
    }

    // Hands a fresh client over with `received` (by default its Create); the client's end, or an
    // invalid socket when the server did not answer Taken.
    TcpSocket handOverClient(char* status, QByteArray received = QByteArray())
    {
        TcpPair pair = tcpPair();
        LocalSocket local = connectLocal();
        const QByteArray create = received.isEmpty()
                                      ? FrameDecoder::frame(Message::create(1, kClsid, QString()).encode())
                                      : received;
        // A full server answers without reading, and may have closed before the whole message is sent.
        local.sendAll(handOffOf(create).encode(), pair.accepted.fd(), 2000);
        *status = 0;
        if (local.receive(status, 1, 5000) != 1 || *status != HandOff::Taken)
            return TcpSocket();
        held.push_back(std::move(local));
        return std::move(pair.client);
    }

    nv::test::TempAppDir dir;
    std::unique_ptr<ObjectServer> server;
    std::vector<LocalSocket> held; // NvSocket's side of the clients handed over
};

} // namespace

TEST_F(HandOffTest, LocalPeersThatHandOverNothingUsableAreClosedAndLoggedAndClientsAreStillTaken)
{
    const QByteArray create = FrameDecoder::frame(Message::create(1, kClsid, QString()).encode());
    const QByteArray sound = handOffOf(create).encode();
    QByteArray otherVersion = sound;
    otherVersion[4] = char(HandOff::Version + 1);
    HandOff tooMuch = handOffOf(QByteArray(1024 * 1024 + 4 + HandOff::MaxReadAhead + 1, 'x'));
    // A stale "Handoff" that led NvSocket here: a class this server does not serve, or a client
    // admitted by the registry of another programs' folder.
    HandOff otherClass = handOffOf(create);
    otherClass.clsid = QStringLiteral("{0B0B0B0B-0000-4000-8000-0000000000B0}");
    HandOff otherFolder = handOffOf(create);
    otherFolder.registry = QStringLiteral("/srv/another-shop/Registry.ini");
    HandOff noFolder = handOffOf(create);
    noFolder.registry.clear();
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    enum Attach
    {
        None,
        Connection,
        Pipe
    };
    struct Case
    {
        const char* name;
        QByteArray bytes;
        Attach attach;
        bool closeAfter;        // the peer closes its sending side after the bytes
        bool closedByTimeLimit; // else at once
    } cases[] = {
        {"garbage", QByteArray("GET / HTTP/1.0\r\n\r\nxxxxx"), Connection, false, false},
        {"a message cut short, then silence", sound.left(25), Connection, false, true},
        {"a message cut short, then closed", sound.left(25), Connection, true, false},
        {"no connection attached", sound, None, false, false},
        {"another version", otherVersion, Connection, false, false},
        {"a pipe instead of a connection", sound, Pipe, false, false},
        {"more read ahead than a frame", tooMuch.encode().left(HandOff::HeaderBytes), Connection, false,
         false},
        {"a client of a class not served here", otherClass.encode(), Connection, false, false},
        {"a client of another programs' folder", otherFolder.encode(), Connection, false, false},
        {"a client of no programs' folder named", noFolder.encode(), Connection, false, false},
    };
    std::uint64_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpPair pair = tcpPair();
        LocalSocket local = connectLocal();
        const int fd = c.attach == Connection ? pair.accepted.fd() : c.attach == Pipe ? pipeEnds[0] : -1;
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(local.sendAll(c.bytes, fd, 2000));
        if (c.closeAfter)
            ::shutdown(local.fd(), SHUT_WR);
        char buffer[16];
        qsizetype n;
        QByteArray answer;
        while ((n = local.receive(buffer, sizeof buffer, 5000)) > 0)
            answer.append(buffer, n);
        // Closed with bytes of ours unread, the connection is reset rather than closed.
        EXPECT_TRUE(n == LocalSocket::Closed || n == LocalSocket::Error)
            << "the server kept the local connection";
        if (c.closedByTimeLimit)
            EXPECT_GE(timer.elapsed(), 900) << "closed before the time limit";
        else
            EXPECT_LT(timer.elapsed(), 900) << "closed for what it sent, not by the time limit";
        EXPECT_TRUE(answer.isEmpty() || answer == QByteArray(1, HandOff::Refused)) << answer.toStdString();
        EXPECT_EQ(server->peerLog().count(PeerLog::Reason::BadHandOff), ++expected) << "logged";
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    char status = 0;
    TcpSocket client = handOverClient(&status);
    ASSERT_TRUE(client.isValid()) << "a sound hand-off was answered " << int(status);
    FrameDecoder decoder(1024 * 1024);
    const Message created = Message::decode(readFrame(client, decoder));
    EXPECT_EQ(created.id, 1u);
    EXPECT_TRUE(created.reply.succeeded()) << created.reply.error.description.toStdString();
    ASSERT_TRUE(client.sendAll(FrameDecoder::frame(Message::call(2, 1, "Add", {40, 2}).encode()), 2000));
    EXPECT_EQ(Message::decode(readFrame(client, decoder)).reply.result, QVariant(42));
}

// A handed-over client whose first Create the server refuses gets the answer NvSocket would give and
// is closed, as NvSocket closes a relayed client whose first Create failed; the local connection
// closes with it, which frees the client's place in NvSocket.
TEST_F(HandOffTest, AClientWhoseFirstCreateIsRefusedGetsTheAnswerAndIsClosed)
{
    IniRegistryStore().setValue("CLSID\\" + kClsid, "Sockets", "0");
    char status = 0;
    TcpSocket client = handOverClient(&status);
    ASSERT_TRUE(client.isValid()) << "answered " << int(status);
    FrameDecoder decoder(1024 * 1024);
    const Message refused = Message::decode(readFrame(client, decoder));
    EXPECT_EQ(refused.reply.hresult, E_ACCESSDENIED);
    EXPECT_EQ(refused.reply.error.source, "NvSocket");
    char buffer[16];
    EXPECT_EQ(client.receive(buffer, sizeof buffer, 5000), TcpSocket::Closed);
    EXPECT_EQ(held.back().receive(buffer, sizeof buffer, 5000), LocalSocket::Closed);
}

// The rule holds when the client sent more behind the failed Create in the same write: NvSocket
// would have relayed none of it, so a Create the client queued behind it is not answered either.
TEST_F(HandOffTest, NothingQueuedBehindAFailedFirstCreateIsServed)
{
    const QString unknown = QStringLiteral("{0B0B0B0B-0000-4000-8000-0000000000B0}");
    const QByteArray received = FrameDecoder::frame(Message::create(1, unknown, QString()).encode()) +
                                FrameDecoder::frame(Message::create(2, kClsid, QString()).encode());
    char status = 0;
    TcpSocket client = handOverClient(&status, received);
    ASSERT_TRUE(client.isValid()) << "answered " << int(status);
    FrameDecoder decoder(1024 * 1024);
    const Message refused = Message::decode(readFrame(client, decoder));
    EXPECT_EQ(refused.id, 1u);
    EXPECT_EQ(refused.reply.hresult, REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(readFrame(client, decoder).isEmpty()) << "the Create behind the failed one was answered";
    char buffer[16];
    EXPECT_EQ(held.back().receive(buffer, sizeof buffer, 5000), LocalSocket::Closed);
}

TEST_F(HandOffTest, AServerAtItsCapAnswersFull)
{
    ObjectServer::Options options;
    options.maxConnections = 1;
    start(options);
    char status = 0;
    TcpSocket first = handOverClient(&status);
    ASSERT_TRUE(first.isValid());
    TcpSocket second = handOverClient(&status);
    EXPECT_FALSE(second.isValid());
    EXPECT_EQ(status, HandOff::Full);
}

// The peer log's minute is closed (its summary of the lines left out written) while hand-offs keep
// coming, not only once the hand-off socket has been idle for a second.
TEST_F(HandOffTest, TheSummaryOfDropsIsWrittenWhileClientsKeepComing)
{
    // Shared with the server, which writes its totals when the fixture stops it.
    struct Log
    {
        std::atomic<int> minutes{0};
        std::mutex mutex;
        QStringList lines;
    };
    const auto log = std::make_shared<Log>();
    PeerLog::Limits limits;
    limits.linesPerWindow = 1;
    start(ObjectServer::Options(), std::make_unique<ObjectServer>(
                                       limits,
                                       [log](const QString& line) {
                                           std::lock_guard lock(log->mutex);
                                           log->lines << line;
                                       },
                                       [log] {
                                           return std::chrono::steady_clock::time_point() +
                                                  std::chrono::minutes(log->minutes.load());
                                       }));
    auto summaries = [log] {
        std::lock_guard lock(log->mutex);
        return log->lines.filter("not logged one by one").size();
    };
    for (int i = 0; i < 2; ++i) {
        LocalSocket local = connectLocal();
        ASSERT_TRUE(local.sendAll("garbage, not a hand-off", -1, 2000));
        char buffer[16];
        while (local.receive(buffer, sizeof buffer, 5000) > 0) {
        }
    }
    ASSERT_EQ(server->peerLog().count(PeerLog::Reason::BadHandOff), 2u);
    ASSERT_EQ(summaries(), 0) << "the minute is not over yet";
    log->minutes = 2;
    QElapsedTimer timer;
    timer.start();
    while (summaries() == 0 && timer.elapsed() < 3000) {
        char status = 0;
        ASSERT_TRUE(handOverClient(&status).isValid()) << "answered " << int(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(summaries(), 1) << "no summary while clients kept coming for " << timer.elapsed() << " ms";
}

// A hand-off cut off by the server's own stop is no fault of NvSocket's: it is not logged as one.
TEST_F(HandOffTest, AHandOffCutOffByTheServerStoppingIsNotCountedAsBad)
{
    TcpPair pair = tcpPair();
    LocalSocket local = connectLocal();
    const QByteArray create = FrameDecoder::frame(Message::create(1, kClsid, QString()).encode());
    ASSERT_TRUE(local.sendAll(handOffOf(create).encode().left(25), pair.accepted.fd(), 2000));
    QElapsedTimer timer; // until the server is reading the rest
    timer.start();
    while (server->connectionCount() == 0 && timer.elapsed() < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server->connectionCount(), 1);
    server->stop();
    EXPECT_EQ(server->peerLog().count(PeerLog::Reason::BadHandOff), 0u);
}
