// The relay: the NvSocket program between a test server and clients (calls, callbacks, a server that
// goes away, a privileged port), and in process: concurrent clients of three classes, large values,
// bad peers dropped without disturbing others, further Creates, slow servers, remote endpoints refused
// and the connection cap. The in-process tests run on both roads: clients handed over to their server
// (the default) and every frame relayed (HandOff = 0); the rules a client meets are the same on both.
// The frame time limit (from a frame's first byte) and the budget of unfinished frames also hold for
// clients at a server's endpoint; a stale hand-off path or endpoint never leads a client to another
// folder's server.
#include "socketserver/SocketRelay.h"

#include "comserver/ClientConnection.h"
#include "comserver/FrameDecoder.h"
#include "comserver/IniRegistryStore.h"
#include "comserver/LocalListener.h"
#include "comserver/Message.h"
#include "comserver/ObjectServer.h"
#include "comserver/TcpSocket.h"
#include "tests/comserver/BadPeers.h"
#include "tests/comserver/RawFrames.h"
#include "tests/comserver/ServedClass.h"
#include "tests/comserver/TestClasses.h"
#include "tests/support/LogLines.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/RelayProcess.h"
#include "tests/support/TempAppDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <thread>
#include <unistd.h>

using namespace nv::com;
using nv::relay::RelaySettings;
using nv::relay::SocketRelay;

namespace {

const QString kA = QStringLiteral("{AAAAAAAA-0000-4000-8000-00000000000A}");
const QString kB = QStringLiteral("{BBBBBBBB-0000-4000-8000-00000000000B}");
const QString kC = QStringLiteral("{CCCCCCCC-0000-4000-8000-00000000000C}");

enum class Road
{
    HandOff, // the client's connection is handed over to its server after the first Create
    Relay,   // every frame goes through NvSocket
};
const Road kRoads[] = {Road::HandOff, Road::Relay};

const char* roadName(Road road)
{
    return road == Road::HandOff ? "HandOff" : "Relay";
}

void PrintTo(Road road, std::ostream* out)
{
    *out << roadName(road);
}

// The relay counts a client as handed over once the server has said it took it, which may be a moment
// after the server has answered the client.
std::uint64_t handOffsReaching(const SocketRelay& relay, std::uint64_t count)
{
    QElapsedTimer timer;
    timer.start();
    while (relay.handedOverTotal() < count && timer.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return relay.handedOverTotal();
}

RelaySettings roadSettings(Road road)
{
    RelaySettings settings;
    settings.address = "127.0.0.1";
    settings.port = 0;
    settings.handOff = road == Road::HandOff;
    return settings;
}

HRESULT connectError(const QString& host, std::uint16_t port, const QString& clsid, const QString& progid)
{
    ClientConnection c;
    try {
        c.connect(host, port, clsid, progid);
    } catch (const ComError& e) {
        return e.hresult();
    }
    return S_OK;
}

} // namespace

TEST(NvSocketProgram, RelaysCallsAndCallbacksToATestServerAndFailsFastOnceItIsGone)
{
    nv::test::TempAppDir dir;
    nv::test::ProgramProcess server;
    ASSERT_TRUE(server.start(NV_TEST_SERVER, {kA + ":TestA:1", kB + ":TestB:0", kC + ":TestC:1"}));
    const QString ready = server.readLine();
    ASSERT_TRUE(ready.startsWith("ready 127.0.0.1:")) << ready.toStdString();

    nv::test::RelayProcess relay;
    const std::uint16_t port = relay.start(NV_SOCKET_PROGRAM);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(relay.output().contains(QStringLiteral("NvSocket listening on 127.0.0.1:%1").arg(port)))
        << relay.output().toStdString();

    ClientConnection a;
    a.connect("127.0.0.1", port, kA, QString());
    EXPECT_EQ(a.invoke("who"), QVariant("TestA"));
    auto callback = std::make_shared<nv::test::TestCallback>();
    EXPECT_EQ(a.invoke("CallBack", {QVariant::fromValue(a.registerCallback(callback)), "via relay"}),
              QVariant("ok:via relay|seen"));
    EXPECT_EQ(callback->calls(), QStringList{"via relay"});
    const CallResult failed = a.call("Fail", {"kept its text"});
    EXPECT_EQ(failed.hresult, E_UNEXPECTED);
    EXPECT_EQ(failed.error.description, "kept its text");
    EXPECT_EQ(failed.error.source, "NvTest.TestA");

    ClientConnection c;
    c.connect("127.0.0.1", port, QString(), "NvTest.TestC");
    EXPECT_EQ(c.invoke("Who"), QVariant("TestC"));

    EXPECT_EQ(connectError("127.0.0.1", port, kB, QString()), E_ACCESSDENIED) << "no Sockets = 1";
    EXPECT_EQ(connectError("127.0.0.1", port, "{00000000-0000-0000-0000-000000000000}", QString()),
              REGDB_E_CLASSNOTREG);

    server.process().kill();
    server.process().waitForFinished(5000);
    EXPECT_EQ(a.call("Who").hresult, RPC_E_DISCONNECTED);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(connectError("127.0.0.1", port, kA, QString()), CO_E_SERVER_EXEC_FAILURE) << "stale endpoint";
    EXPECT_LT(timer.elapsed(), 2500) << "well inside the 3 s connect limit";
}

TEST(NvSocketProgram, PrivilegedPortWithoutPrivilegeIsReportedAndExitsNonZero)
{
    QFile start("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int firstUnprivileged = 1024;
    if (start.open(QIODevice::ReadOnly))
        firstUnprivileged = start.readAll().trimmed().toInt();
    if (firstUnprivileged <= 899)
        GTEST_SKIP() << "this machine lets everybody bind port 899";
    QString program = NV_SOCKET_PROGRAM;
    QStringList args{"--address", "127.0.0.1"};
    if (geteuid() == 0) {
        // As root, run it as an ordinary user, which is what the message is for.
        if (!QFile::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "running as root and cannot drop the privilege";
        args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", program} + args;
        program = "/usr/bin/setpriv";
    }
    nv::test::TempAppDir dir;
    QProcess relay;
    relay.start(program, args);
    ASSERT_TRUE(relay.waitForFinished(5000));
    EXPECT_NE(relay.exitCode(), 0);
    const QString message = QString::fromLocal8Bit(relay.readAllStandardError());
    EXPECT_TRUE(message.contains("port 899") && message.contains("--port")) << message.toStdString();
}

namespace {

// The relay and three classes in this process, each class in an object server of its own, on the
// road of the test's parameter.
class RelayTest : public ::testing::TestWithParam<Road>
{
protected:
    void SetUp() override
    {
        IniRegistryStore registry;
        for (const QString& clsid : {kA, kB, kC}) {
            const QString name = "Test" + clsid.mid(1, 1);
            auto server = std::make_unique<ObjectServer>();
            server->addClass(std::make_shared<ClassFactory>(nv::test::TestClassInfo(clsid, name, true)));
            QString error;
            ObjectServer::Options options;
            options.handOff = true;
            ASSERT_TRUE(server->listen(options, &error)) << error.toStdString();
            ASSERT_FALSE(server->handOffPath().isEmpty());
            registry.setValue("CLSID\\" + clsid, "Sockets", "1");
            registry.setValue("CLSID\\" + clsid, "Handoff", server->handOffPath());
            registry.setValue("CLSID\\" + clsid, "Endpoint", server->endpoint());
            servers.push_back(std::move(server));
        }
        settings = roadSettings(GetParam());
        settings.handshakeMs = 300;
        settings.frameMs = 300;
        settings.maxFrameBytes = 1024 * 1024;
        QString error;
        ASSERT_TRUE(relay.start(settings, &error)) << error.toStdString();
    }

    nv::test::TempAppDir dir;
    std::vector<std::unique_ptr<ObjectServer>> servers;
    RelaySettings settings;
    SocketRelay relay;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Roads, RelayTest, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) { return roadName(info.param); });

TEST_P(RelayTest, ThreeClassesBehindOnePortServeConcurrentClients)
{
    std::vector<std::future<QString>> results;
    for (int i = 0; i < 9; ++i) {
        const QString clsid = QStringList{kA, kB, kC}[i % 3];
        results.push_back(std::async(std::launch::async, [this, clsid] {
            ClientConnection c;
            c.connect("127.0.0.1", relay.port(), clsid, QString());
            QString answer = c.invoke("Who").toString();
            for (int n = 0; n < 20; ++n)
                if (c.invoke("Add", {n, 1}).toInt() != n + 1)
                    answer += " wrong sum";
            return answer;
        }));
    }
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(results[i].get(), QStringLiteral("Test") + QStringLiteral("ABC")[i % 3]);
}

TEST_P(RelayTest, LargeValuesPassUnchanged)
{
    ClientConnection c;
    c.connect("127.0.0.1", relay.port(), kA, QString());
    QByteArray blob(512 * 1024, Qt::Uninitialized);
    for (int i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<char>(i * 7);
    EXPECT_EQ(c.invoke("Echo", {blob}).toByteArray(), blob);
}

// Doubles keep their type and value through a real server and back, as its answer and as in-out
// arguments: whole numbers, the sign of zero, 2^64, the largest and the infinite, not a number.
TEST_P(RelayTest, DoublesComeBackAsDoublesInAnswersAndInOutArguments)
{
    ClientConnection c;
    c.connect("127.0.0.1", relay.port(), kA, QString());
    const double values[] = {3.0,
                             -0.0,
                             18446744073709551616.0,
                             1e300,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
    const auto same = [](const QVariant& back, double sent) {
        if (back.typeId() != QMetaType::Double)
            return false;
        const double got = back.toDouble();
        return std::isnan(sent) ? std::isnan(got) : std::memcmp(&got, &sent, sizeof got) == 0;
    };
    for (const double d : values) {
        SCOPED_TRACE(d);
        const QVariant echoed = c.invoke("Echo", {d});
        EXPECT_TRUE(same(echoed, d)) << echoed.typeName() << " " << echoed.toString().toStdString();
        const nv::com::CallResult swapped = c.call("Swap", {d, QStringLiteral("x")});
        ASSERT_TRUE(swapped.succeeded()) << swapped.error.description.toStdString();
        ASSERT_EQ(swapped.outArgs.size(), 2);
        EXPECT_TRUE(same(swapped.outArgs[1], d))
            << swapped.outArgs[1].typeName() << " " << swapped.outArgs[1].toString().toStdString();
    }
}

// The bad-peer table shared with the object server's tests, against a relay whose time limits are
// long enough to tell a drop at once from one by a limit, on both roads: past the Create, a handed-over
// client meets the server with the relay's frame limits (the server's own are longer).
TEST(RelayBadPeers, AreDroppedForWhatTheySentOrByTheRightTimeLimitAndOthersKeepWorking)
{
    nv::test::TempAppDir dir;
    nv::test::ServedClass served(kA, "TestA");
    ASSERT_TRUE(served.listening());
    for (const Road road : kRoads) {
        SCOPED_TRACE(roadName(road));
        QString error;
        RelaySettings settings = roadSettings(road);
        settings.handshakeMs = 6000;
        settings.frameMs = 4000;
        settings.maxFrameBytes = 1024 * 1024;
        SocketRelay relay;
        ASSERT_TRUE(relay.start(settings, &error)) << error.toStdString();
        ClientConnection good;
        good.connect("127.0.0.1", relay.port(), kA, QString());
        nv::test::RunBadPeerTable(relay.port(), kA, &nv::test::BadPeer::relay, {6000, 4000}, [&] {
            EXPECT_EQ(good.invoke("Add", {1, 2}), QVariant(3));
        });
        ClientConnection later;
        later.connect("127.0.0.1", relay.port(), kA, QString());
        EXPECT_EQ(later.invoke("Who"), QVariant("TestA"));
        // Past the Create, a handed-over client's drops are the server's to count and log (the two
        // rows that are created first); relayed, NvSocket's.
        using Reason = nv::relay::PeerLog::Reason;
        const nv::relay::PeerLog& serverLog = served.server().peerLog();
        if (road == Road::HandOff) {
            EXPECT_GT(handOffsReaching(relay, 1), 0u);
            EXPECT_EQ(serverLog.count(Reason::FrameUnfinished), 1u);
            EXPECT_EQ(serverLog.count(Reason::FrameTooLarge), 1u);
        } else {
            EXPECT_EQ(relay.handedOverTotal(), 0u);
            EXPECT_EQ(serverLog.count(Reason::FrameUnfinished) + serverLog.count(Reason::FrameTooLarge), 2u)
                << "nothing more for the server";
            EXPECT_EQ(relay.peerLog().count(Reason::FrameUnfinished), 2u) << "both rows left half-sent";
        }
    }
}

TEST_P(RelayTest, FurtherCreatesOnARelayedConnectionAreAdmittedLikeTheFirst)
{
    // Server A also serves B, which is not open to socket clients; C is served by another process.
    servers[0]->addClass(std::make_shared<ClassFactory>(nv::test::TestClassInfo(kB, "TestB", false)));
    IniRegistryStore registry;
    registry.setValue("CLSID\\" + kB, "Sockets", "0");
    registry.setValue("CLSID\\" + kB, "Endpoint", servers[0]->endpoint());

    QString error;
    TcpSocket client = TcpSocket::connectTo("127.0.0.1", relay.port(), 1000, &error);
    ASSERT_TRUE(client.isValid()) << error.toStdString();
    FrameDecoder decoder(settings.maxFrameBytes);
    auto exchange = [&](const Message& request) {
        EXPECT_TRUE(client.sendAll(FrameDecoder::frame(request.encode()), 2000));
        QByteArray payload;
        char buffer[4096];
        while (decoder.next(payload) != FrameDecoder::Status::Frame) {
            const qsizetype n = client.receive(buffer, sizeof buffer, 5000);
            if (n <= 0)
                return CallResult::failure(RPC_E_DISCONNECTED, QStringLiteral("no answer"));
            decoder.append(buffer, n);
        }
        const Message reply = Message::decode(payload);
        EXPECT_EQ(reply.id, request.id);
        return reply.reply;
    };
    ASSERT_TRUE(exchange(Message::create(1, kA, QString())).succeeded());

    struct Case
    {
        const char* name;
        QString clsid;
        QString progid;
        HRESULT expected;
    } cases[] = {
        {"class of the same process without Sockets = 1", kB, QString(), E_ACCESSDENIED},
        {"the same by program identifier", QString(), "NvTest.TestB", E_ACCESSDENIED},
        {"admitted class of another process", kC, QString(), E_ACCESSDENIED},
        {"unregistered class", "{00000000-0000-0000-0000-000000000000}", QString(), REGDB_E_CLASSNOTREG},
        {"admitted class of the same process", kA, QString(), S_OK},
    };
    std::uint32_t id = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.progid.isEmpty())
            registry.setValue(c.progid + "\\Clsid", RegistryStore::DefaultValue, kB);
        const CallResult created = exchange(Message::create(id++, c.clsid, c.progid));
        EXPECT_EQ(created.hresult, c.expected) << c.name << ": " << created.error.description.toStdString();
    }
    const CallResult who = exchange(Message::call(id, 1, "Who", {}));
    EXPECT_EQ(who.result, QVariant("TestA")) << "the connection stays usable after a refusal";
    const std::uint64_t handOffs = GetParam() == Road::HandOff ? 1 : 0;
    EXPECT_EQ(handOffsReaching(relay, handOffs), handOffs) << "on the road it is meant for";
}

// The Relay message is NvSocket's, asked before the Create it passes on: a client that sends one on
// its connection afterwards learns nothing of the server's programs' folder, and goes on being served.
TEST_P(RelayTest, ARelayMessageFromAClientTellsItNothing)
{
    QString failure;
    TcpSocket client = nv::test::CreatedRawClient(relay.port(), kA, &failure);
    ASSERT_TRUE(client.isValid()) << failure.toStdString();
    FrameDecoder decoder;
    ASSERT_TRUE(
        client.sendAll(FrameDecoder::frame(Message::relay(2, kA, "/elsewhere/Registry.ini").encode()), 2000));
    const Message answer = Message::decode(nv::test::ReadRawFrame(client, decoder));
    EXPECT_EQ(answer.id, 2u);
    EXPECT_TRUE(Failed(answer.reply.hresult));
    EXPECT_FALSE(answer.reply.error.description.contains(ClassLookup().registryLocation()))
        << answer.reply.error.description.toStdString();
    ASSERT_TRUE(client.sendAll(FrameDecoder::frame(Message::call(3, 1, "Who", {}).encode()), 2000));
    EXPECT_EQ(Message::decode(nv::test::ReadRawFrame(client, decoder)).reply.result, QVariant("TestA"));
}

TEST_P(RelayTest, ServerThatNeverAnswersTheCreationFailsTheClientInTime)
{
    // Listeners that accept and say nothing stand for a hung server, at its endpoint and at its
    // hand-off socket.
    nv::com::TcpListener mute;
    QString error;
    ASSERT_TRUE(mute.listen("127.0.0.1", 0, &error));
    IniRegistryStore().setValue("CLSID\\" + kB, "Endpoint", QStringLiteral("127.0.0.1:%1").arg(mute.port()));
    nv::com::LocalListener muteLocal;
    ASSERT_TRUE(muteLocal.listen(&error)) << error.toStdString();
    IniRegistryStore().setValue("CLSID\\" + kB, "Handoff", muteLocal.path());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(connectError("127.0.0.1", relay.port(), kB, QString()), CO_E_SERVER_EXEC_FAILURE);
    EXPECT_LT(timer.elapsed(), 5000) << "the 300 ms handshake limit, not the client's own time limit";
}

// A server whose hand-off socket NvSocket cannot reach (here: a path with no socket; in a store,
// NvSocket under another user than the servers) still serves its clients through the relay, and the
// operator is told why once, not once per client.
TEST_P(RelayTest, UnreachableHandOffSocketIsRelayedAndSaidOnce)
{
    const QString missing = dir.path() + QStringLiteral("/gone-%1.sock").arg(::getpid());
    IniRegistryStore().setValue("CLSID\\" + kB, "Handoff", missing);
    nv::test::LogLines log;
    for (int i = 0; i < 3; ++i) {
        ClientConnection c;
        c.connect("127.0.0.1", relay.port(), kB, QString());
        EXPECT_EQ(c.invoke("Who").toString(), QStringLiteral("TestB"));
    }
    EXPECT_EQ(relay.handedOverTotal(), 0u);
    const qsizetype expected = GetParam() == Road::HandOff ? 1 : 0;
    EXPECT_EQ(log.matching(missing).size(), expected) << log.lines().join('\n').toStdString();
}

// A server killed with -9 leaves its "Handoff" in Registry.ini; should the server of another programs'
// folder come to listen at that path, NvSocket would hand it this folder's clients. Here folder B's
// server, serving the same class, has its hand-off socket written into folder A's registry: it refuses
// what NvSocket hands it, and the client is relayed to folder A's server.
TEST(RelayHandOff, AStaleHandOffPathNeverLeadsAClientToAnotherFoldersServer)
{
    nv::test::TempAppDir dir;
    nv::test::ServedClass own(kA, "FolderA");
    ASSERT_TRUE(own.listening());
    QTemporaryDir otherFolder;
    ASSERT_TRUE(otherFolder.isValid());
    nv::test::ServedClass other(kA, "FolderB", true,
                                std::make_shared<IniRegistryStore>(otherFolder.filePath("Registry.ini")));
    ASSERT_TRUE(other.listening());
    IniRegistryStore().setValue("CLSID\\" + kA, "Handoff", other.server().handOffPath());

    SocketRelay relay;
    QString error;
    ASSERT_TRUE(relay.start(roadSettings(Road::HandOff), &error)) << error.toStdString();
    ClientConnection client;
    client.connect("127.0.0.1", relay.port(), kA, QString());
    EXPECT_EQ(client.invoke("Who").toString(), "FolderA") << "served by another programs' folder's server";
    EXPECT_EQ(relay.handedOverTotal(), 0u);
    EXPECT_EQ(other.server().peerLog().count(PeerLog::Reason::BadHandOff), 1u) << "the refusal is logged";
}

namespace {

// Stands for a server of a build that does not know NvSocket's question: it answers a Create with an
// object, and closes the connection at any other first message, as a peer does at a message it
// cannot read.
class QuestionlessServer
{
public:
    QuestionlessServer()
    {
        QString error;
        EXPECT_TRUE(m_listener.listen("127.0.0.1", 0, &error)) << error.toStdString();
        m_thread = std::thread([this] {
            for (TcpSocket peer = m_listener.accept(); peer.isValid(); peer = m_listener.accept()) {
                serve(peer);
                peer.close();
            }
        });
    }
    ~QuestionlessServer()
    {
        m_listener.close();
        m_thread.join();
    }
    QString endpoint() const { return QStringLiteral("127.0.0.1:%1").arg(m_listener.port()); }
    int created() const { return m_created; }

private:
    void serve(TcpSocket& peer)
    {
        FrameDecoder decoder(1024 * 1024);
        try {
            const Message request = Message::decode(nv::test::ReadRawFrame(peer, decoder));
            if (request.kind != Message::Kind::Create)
                return;
            CallResult created;
            created.result = QVariant::fromValue(nv::ObjectRef{1});
            peer.sendAll(FrameDecoder::frame(Message::replyTo(request.id, created).encode()), 2000);
            ++m_created;
            nv::test::ClosedWithin(peer, 5000);
        } catch (const DecodeError&) {
        }
    }

    TcpListener m_listener;
    std::atomic<int> m_created{0};
    std::thread m_thread;
};

} // namespace

// A server killed with -9 leaves its "Endpoint" in Registry.ini; should a server of another programs'
// folder come to listen on that port, NvSocket would relay this folder's clients to it, and they
// would be served the other folder's database. The relay asks the server at the endpoint first, and a
// client goes only to the server that this folder's registry names; any other fails its Create as
// for a server that is not running, and NvSocket's log says which entry led astray.
TEST(RelayEndpoint, AStaleEndpointNeverLeadsAClientToAnotherServer)
{
    nv::test::TempAppDir dir;
    nv::test::ServedClass own(kA, "FolderA");
    ASSERT_TRUE(own.listening());
    // Class B's server of this folder, which does not serve class A.
    nv::test::ServedClass neighbour(kB, "TestB");
    ASSERT_TRUE(neighbour.listening());
    QTemporaryDir otherFolder;
    ASSERT_TRUE(otherFolder.isValid());
    nv::test::ServedClass otherClass(
        kA, "FolderB", true, std::make_shared<IniRegistryStore>(otherFolder.filePath("Registry.ini")));
    ASSERT_TRUE(otherClass.listening());
    ObjectServer& other = otherClass.server();
    QuestionlessServer questionless;

    const QString kOwn = own.server().endpoint();
    struct Case
    {
        const char* name;
        bool handOff;         // NvSocket's HandOff setting
        QString endpoint;     // class A's "Endpoint" in this folder's registry
        QString handOffPath;  // and its "Handoff" (empty: none)
        const char* servedBy; // nullptr: the client's Create fails
    } cases[] = {
        {"relayed to its own server", false, kOwn, QString(), "FolderA"},
        {"its own server, without a hand-off socket", true, kOwn, QString(), "FolderA"},
        {"relayed to another folder's server", false, other.endpoint(), QString(), nullptr},
        {"another folder's server, without a hand-off socket", true, other.endpoint(), QString(), nullptr},
        {"another folder's server, whose hand-off socket refuses", true, other.endpoint(),
         other.handOffPath(), nullptr},
        {"this folder's server of another class", false, neighbour.server().endpoint(), QString(), nullptr},
        {"a server that does not answer NvSocket's question", false, questionless.endpoint(), QString(),
         nullptr},
    };
    IniRegistryStore registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry.setValue("CLSID\\" + kA, "Endpoint", c.endpoint);
        if (c.handOffPath.isEmpty())
            registry.deleteValue("CLSID\\" + kA, "Handoff");
        else
            registry.setValue("CLSID\\" + kA, "Handoff", c.handOffPath);
        RelaySettings settings = roadSettings(c.handOff ? Road::HandOff : Road::Relay);
        settings.handshakeMs = 3000;
        SocketRelay relay;
        QString error;
        ASSERT_TRUE(relay.start(settings, &error)) << error.toStdString();
        nv::test::LogLines log;
        ClientConnection client;
        try {
            client.connect("127.0.0.1", relay.port(), kA, QString());
            EXPECT_EQ(client.invoke("Who").toString().toStdString(), c.servedBy ? c.servedBy : "nobody")
                << "served by a server this folder's registry does not name";
        } catch (const ComError& e) {
            EXPECT_EQ(c.servedBy, nullptr) << "refused: " << e.info().description.toStdString();
            EXPECT_EQ(e.hresult(), CO_E_SERVER_EXEC_FAILURE) << "as for a server that is not running";
            EXPECT_FALSE(e.info().description.contains(otherFolder.path()))
                << "no other folder's path for tills";
            // The operator is told which entry of which registry led to what.
            const QStringList lines = log.matching(c.endpoint);
            EXPECT_EQ(lines.size(), 1) << log.lines().join('\n').toStdString();
            EXPECT_TRUE(lines.size() == 1 && lines[0].contains(ClassLookup().registryLocation()))
                << log.lines().join('\n').toStdString();
            EXPECT_EQ(relay.peerLog().count(PeerLog::Reason::ServerUnavailable), 1u);
        }
        EXPECT_EQ(relay.handedOverTotal(), 0u);
    }
    EXPECT_EQ(otherClass.objectsCreated(), 0)
        << "another folder's server made objects for this folder's clients";
    EXPECT_EQ(questionless.created(), 0) << "a Create went to a server that did not say it is the class's";
}

namespace {

// A process at an endpoint that answers NvSocket's question yes and creates the object, each answer
// `delayMs` after the message it answers.
class DawdlingServer
{
public:
    explicit DawdlingServer(int delayMs) : m_delayMs(delayMs)
    {
        QString error;
        EXPECT_TRUE(m_listener.listen("127.0.0.1", 0, &error)) << error.toStdString();
        m_thread = std::thread([this] {
            for (TcpSocket peer = m_listener.accept(); peer.isValid(); peer = m_listener.accept())
                serve(peer);
        });
    }
    ~DawdlingServer()
    {
        m_listener.close();
        m_thread.join();
    }
    QString endpoint() const { return QStringLiteral("127.0.0.1:%1").arg(m_listener.port()); }

private:
    void serve(TcpSocket& peer)
    {
        FrameDecoder decoder(1024 * 1024);
        try {
            for (int answered = 0; answered < 2; ++answered) {
                const Message request = Message::decode(nv::test::ReadRawFrame(peer, decoder));
                std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
                CallResult yes;
                if (request.kind == Message::Kind::Create)
                    yes.result = QVariant::fromValue(nv::ObjectRef{1});
                if (!peer.sendAll(FrameDecoder::frame(Message::replyTo(request.id, yes).encode()), 2000))
                    return;
            }
            nv::test::ClosedWithin(peer, 3000);
        } catch (const DecodeError&) {
        }
    }

    int m_delayMs;
    TcpListener m_listener;
    std::thread m_thread;
};

} // namespace

// The handshake time limit holds for the whole handshake: a process at the endpoint that answers the
// Relay question and then the Create each just inside it (0.8 of it) does not keep the client waiting
// for both; the client fails at the limit as for a server that does not answer.
TEST(RelayEndpoint, AServerAnsweringEachStepJustInTimeCannotStretchTheHandshake)
{
    nv::test::TempAppDir dir;
    constexpr int kHandshakeMs = 1000;
    DawdlingServer dawdling(kHandshakeMs * 8 / 10);
    IniRegistryStore registry;
    registry.setValue("CLSID\\" + kA, "Sockets", "1");
    registry.setValue("CLSID\\" + kA, "Endpoint", dawdling.endpoint());
    RelaySettings settings = roadSettings(Road::Relay);
    settings.handshakeMs = kHandshakeMs;
    SocketRelay relay;
    QString error;
    ASSERT_TRUE(relay.start(settings, &error)) << error.toStdString();
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(connectError("127.0.0.1", relay.port(), kA, QString()), CO_E_SERVER_EXEC_FAILURE);
    const qint64 waited = timer.elapsed();
    std::printf("the client waited %lld ms for a handshake limit of %d ms\n", static_cast<long long>(waited),
                kHandshakeMs);
    EXPECT_LT(waited, kHandshakeMs + 400) << "the question and the Create each had the whole limit";
    EXPECT_GE(waited, kHandshakeMs - 50) << "the handshake was cut short";
    EXPECT_TRUE(
        nv::test::WaitUntil([&] { return relay.peerLog().count(PeerLog::Reason::ServerUnavailable) == 1u; }));
}

TEST_P(RelayTest, EndpointsOffThisMachineAreNotFollowed)
{
    IniRegistryStore().setValue("CLSID\\" + kB, "Endpoint", "192.0.2.1:80");
    EXPECT_EQ(connectError("127.0.0.1", relay.port(), kB, QString()), E_ACCESSDENIED);
}

TEST(RelayLimits, ConnectionsPastTheCapAreClosedAtOnce)
{
    nv::test::TempAppDir dir;
    RelaySettings settings;
    settings.address = "127.0.0.1";
    settings.port = 0;
    settings.maxConnections = 2;
    SocketRelay relay;
    QString error;
    ASSERT_TRUE(relay.start(settings, &error));
    TcpSocket first = TcpSocket::connectTo("127.0.0.1", relay.port(), 1000, &error);
    TcpSocket second = TcpSocket::connectTo("127.0.0.1", relay.port(), 1000, &error);
    QElapsedTimer timer;
    timer.start();
    while (relay.activeSessions() < 2 && timer.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    TcpSocket third = TcpSocket::connectTo("127.0.0.1", relay.port(), 1000, &error);
    char buffer[16];
    QElapsedTimer thirdTimer;
    thirdTimer.start();
    EXPECT_EQ(third.receive(buffer, sizeof buffer, 8000), TcpSocket::Closed);
    EXPECT_LT(thirdTimer.elapsed(), 3000) << "closed for the cap, not by the 10 s handshake limit";
    EXPECT_EQ(first.receive(buffer, sizeof buffer, 100), TcpSocket::TimedOut)
        << "the first ones are still served";
}

namespace {

// A Call frame of exactly `size` bytes (header excluded) to class A's "Who", padded with an argument
// "Who" does not take, so the server answers with a short error whatever the padding.
QByteArray callFrameOfSize(std::uint32_t id, qsizetype size)
{
    // The padding's own length prefix is the same size for both lengths tried.
    const qsizetype overhead = Message::call(id, 1, "Who", {QByteArray(size, 'p')}).encode().size() - size;
    const QByteArray payload = Message::call(id, 1, "Who", {QByteArray(size - overhead, 'p')}).encode();
    EXPECT_EQ(payload.size(), size);
    return FrameDecoder::frame(payload);
}

} // namespace

// A configured frame limit: a frame of exactly the limit is relayed, one byte more drops the
// connection at once, long before the frame time limit (30 s here) would. On the hand-off road the
// server holds to the relay's limit, far below its own.
TEST(RelayLimits, FrameOfExactlyTheLimitPassesOneByteMoreIsDropped)
{
    nv::test::TempAppDir dir;
    nv::test::ServedClass served(kA, "TestA");
    ASSERT_TRUE(served.listening());
    for (const Road road : kRoads) {
        QString error;
        RelaySettings settings = roadSettings(road);
        settings.maxFrameBytes = 4000;
        settings.frameMs = 30000;
        settings.handshakeMs = 30000;
        SocketRelay relay;
        ASSERT_TRUE(relay.start(settings, &error)) << error.toStdString();

        for (const qsizetype size : {qsizetype(4000), qsizetype(4001)}) {
            SCOPED_TRACE(std::string(roadName(road)) + ", " + std::to_string(size));
            TcpSocket client = TcpSocket::connectTo("127.0.0.1", relay.port(), 1000, &error);
            ASSERT_TRUE(client.isValid()) << error.toStdString();
            FrameDecoder decoder(1024 * 1024);
            QByteArray payload;
            char buffer[4096];
            // Create, answered.
            ASSERT_TRUE(
                client.sendAll(FrameDecoder::frame(Message::create(1, kA, QString()).encode()), 2000));
            while (decoder.next(payload) != FrameDecoder::Status::Frame) {
                const qsizetype n = client.receive(buffer, sizeof buffer, 5000);
                ASSERT_GT(n, 0) << "no answer to Create";
                decoder.append(buffer, n);
            }
            const QByteArray frame = callFrameOfSize(2, size);
            ASSERT_TRUE(client.sendAll(frame, 2000));
            QElapsedTimer timer;
            timer.start();
            qsizetype n = 0;
            FrameDecoder::Status status = FrameDecoder::Status::NeedMore;
            while ((status = decoder.next(payload)) == FrameDecoder::Status::NeedMore &&
                   (n = client.receive(buffer, sizeof buffer, 10000)) > 0)
                decoder.append(buffer, n);
            if (size == 4000) {
                ASSERT_EQ(status, FrameDecoder::Status::Frame) << "a frame of exactly the limit is relayed";
                const Message reply = Message::decode(payload);
                EXPECT_EQ(reply.id, 2u);
                EXPECT_EQ(reply.reply.hresult, DISP_E_BADPARAMCOUNT);
            } else {
                EXPECT_EQ(n, TcpSocket::Closed) << "one byte past the limit is dropped";
                EXPECT_LT(timer.elapsed(), 5000) << "by the size limit, not the 30 s frame time limit";
            }
        }
        const std::uint64_t handOffs = road == Road::HandOff ? 2 : 0;
        EXPECT_EQ(handOffsReaching(relay, handOffs), handOffs);
    }
}

// Bytes a client sends right behind its Create, before any answer, reach the server whole and in
// order: on the hand-off road NvSocket has read some of them already and hands them over with the
// connection, the server reads the rest.
TEST_P(RelayTest, BytesPipelinedBehindTheCreateArriveIntactAndInOrder)
{
    QString error;
    TcpSocket client = TcpSocket::connectTo("127.0.0.1", relay.port(), 1000, &error);
    ASSERT_TRUE(client.isValid()) << error.toStdString();
    QByteArray bytes = FrameDecoder::frame(Message::create(1, kA, QString()).encode());
    std::vector<QByteArray> blobs;
    for (const int size : {1, 300, 5000, 70000, 200000, 17}) {
        QByteArray blob(size, Qt::Uninitialized);
        for (int j = 0; j < size; ++j)
            blob[j] = static_cast<char>(blobs.size() * 31 + j * 7);
        bytes +=
            FrameDecoder::frame(Message::call(std::uint32_t(blobs.size() + 2), 1, "Echo", {blob}).encode());
        blobs.push_back(blob);
    }
    // One write, in a thread of its own: the echoes come back while the rest still goes out.
    std::thread writer([&] { EXPECT_TRUE(client.sendAll(bytes, 10000)); });
    FrameDecoder decoder(settings.maxFrameBytes);
    std::vector<Message> replies;
    QByteArray payload;
    char buffer[64 * 1024];
    while (replies.size() < blobs.size() + 1) {
        if (decoder.next(payload) == FrameDecoder::Status::Frame) {
            replies.push_back(Message::decode(payload));
            continue;
        }
        const qsizetype n = client.receive(buffer, sizeof buffer, 10000);
        if (n <= 0)
            break;
        decoder.append(buffer, n);
    }
    writer.join();
    ASSERT_EQ(replies.size(), blobs.size() + 1) << "answers missing";
    EXPECT_EQ(replies[0].id, 1u);
    EXPECT_TRUE(replies[0].reply.succeeded()) << replies[0].reply.error.description.toStdString();
    for (size_t i = 0; i < blobs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(replies[i + 1].id, std::uint32_t(i + 2));
        EXPECT_EQ(replies[i + 1].reply.result.toByteArray(), blobs[i]);
    }
    const std::uint64_t handOffs = GetParam() == Road::HandOff ? 1 : 0;
    EXPECT_EQ(handOffsReaching(relay, handOffs), handOffs);
}

// Handed-over clients hold no thread of the relay's, but they hold their places under MaxConnections
// until they close, or until their server goes.
TEST(RelayLimits, HandedOverClientsCountUntilTheyOrTheirServerAreGone)
{
    nv::test::TempAppDir dir;
    auto served = std::make_unique<nv::test::ServedClass>(kA, "TestA");
    ASSERT_TRUE(served->listening());
    RelaySettings settings = roadSettings(Road::HandOff);
    settings.maxConnections = 2;
    SocketRelay relay;
    QString error;
    ASSERT_TRUE(relay.start(settings, &error)) << error.toStdString();
    auto waitForCount = [&](int count) {
        QElapsedTimer timer;
        timer.start();
        while (relay.activeSessions() != count && timer.elapsed() < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return relay.activeSessions();
    };
    auto thirdIsClosedAtOnce = [&] {
        TcpSocket third = TcpSocket::connectTo("127.0.0.1", relay.port(), 1000, &error);
        char buffer[16];
        QElapsedTimer timer;
        timer.start();
        return third.receive(buffer, sizeof buffer, 8000) == TcpSocket::Closed && timer.elapsed() < 3000;
    };

    auto first = std::make_unique<ClientConnection>();
    first->connect("127.0.0.1", relay.port(), kA, QString());
    ClientConnection second;
    second.connect("127.0.0.1", relay.port(), kA, QString());
    EXPECT_EQ(second.invoke("Who"), QVariant("TestA"));
    EXPECT_EQ(handOffsReaching(relay, 2), 2u);
    EXPECT_EQ(waitForCount(2), 2);
    EXPECT_TRUE(thirdIsClosedAtOnce()) << "two handed-over clients fill a cap of two";

    first.reset();
    EXPECT_EQ(waitForCount(1), 1) << "a client that closed gives its place back";
    ClientConnection third;
    third.connect("127.0.0.1", relay.port(), kA, QString());
    EXPECT_EQ(third.invoke("Add", {2, 3}), QVariant(5));
    EXPECT_EQ(waitForCount(2), 2);

    served.reset();
    EXPECT_EQ(waitForCount(0), 0) << "the clients of a server that went give their places back";
    EXPECT_EQ(second.call("Who").hresult, RPC_E_DISCONNECTED);
}

namespace {

// The ways a client's frames reach the call layer: relayed by NvSocket, handed over by it to the
// class's server, or straight to a server's endpoint (the communication server's connections are the
// same object server's).
enum class Entry
{
    Relay,
    HandOff,
    Direct
};
const Entry kEntries[] = {Entry::Relay, Entry::HandOff, Entry::Direct};

const char* entryName(Entry entry)
{
    return entry == Entry::Relay ? "relay" : entry == Entry::HandOff ? "hand-off" : "direct";
}

// Class A served by an object server registered for NvSocket, which reaches it on both roads, and by
// another one that clients reach at its endpoint only. `relayFrameMs` is NvSocket's frame time limit
// (a handed-over client meets it where it is shorter than the server's own), `ownFrameMs` that of the
// servers; their unfinished frames count against `budget`, NvSocket's against `relayBudgetBytes`.
struct Entries
{
    Entries(int relayFrameMs, int ownFrameMs, FrameBudget* budget, qint64 relayBudgetBytes)
    {
        ObjectServer::Options options;
        options.handOff = true;
        options.channel.frameTimeoutMs = ownFrameMs;
        options.channel.frameBudget = budget;
        QString error;
        for (ObjectServer* server : {&registered, &direct}) {
            server->addClass(std::make_shared<ClassFactory>(nv::test::TestClassInfo(kA, "TestA", true)));
            EXPECT_TRUE(server->listen(options, &error)) << error.toStdString();
        }
        IniRegistryStore registry;
        registry.setValue("CLSID\\" + kA, "Sockets", "1");
        registry.setValue("CLSID\\" + kA, "Endpoint", registered.endpoint());
        registry.setValue("CLSID\\" + kA, "Handoff", registered.handOffPath());
        for (const Road road : kRoads) {
            RelaySettings settings = roadSettings(road);
            settings.frameMs = relayFrameMs;
            settings.maxUnfinishedBytes = relayBudgetBytes;
            EXPECT_TRUE(relay(road).start(settings, &error)) << error.toStdString();
        }
    }

    SocketRelay& relay(Road road) { return relays[road == Road::HandOff ? 1 : 0]; }
    std::uint16_t port(Entry entry)
    {
        return entry == Entry::Direct ? direct.port()
                                      : relay(entry == Entry::HandOff ? Road::HandOff : Road::Relay).port();
    }
    // Where a drop of a client of `entry` is logged: past the Create, a handed-over client is the server's.
    const PeerLog& peerLog(Entry entry)
    {
        return entry == Entry::Relay     ? relay(Road::Relay).peerLog()
               : entry == Entry::HandOff ? registered.peerLog()
                                         : direct.peerLog();
    }

    ObjectServer registered;
    ObjectServer direct;
    SocketRelay relays[2]; // relayed, handing over
};

} // namespace

// A frame must be complete within the frame time limit of its first byte, however its rest trickles
// in: a client that sends a header and then one byte a second is closed at the limit (2 s), not
// before it and not later than half as much again, on every entry.
TEST(FrameTimeLimit, CountsFromTheFramesFirstByteOnEveryEntry)
{
    nv::test::TempAppDir dir;
    constexpr int kFrameMs = 2000;
    // Relayed and handed over, NvSocket's limit is the one that holds.
    Entries entries(kFrameMs, kFrameMs, nullptr, FrameBudget::DefaultBytes);
    std::vector<std::future<QString>> outcomes;
    for (const Entry entry : kEntries) {
        const std::uint16_t port = entries.port(entry);
        outcomes.push_back(std::async(std::launch::async, [port, entry]() -> QString {
            TcpSocket client = nv::test::CreatedRawClient(port, kA);
            if (!client.isValid())
                return QStringLiteral("no object created");
            // One byte a second, for twice the limit at most: a connection still open then has failed.
            const qint64 closedAt =
                nv::test::TrickleUntilClosed(client, callFrameOfSize(2, 1000), 2 * kFrameMs);
            if (closedAt < 0)
                return QStringLiteral("still open %1 ms after the frame's first byte").arg(2 * kFrameMs);
            std::printf("%s: closed %lld ms after the frame's first byte\n", entryName(entry),
                        static_cast<long long>(closedAt));
            if (closedAt < kFrameMs - 100)
                return QStringLiteral("closed after %1 ms, before the limit").arg(closedAt);
            if (closedAt >= kFrameMs * 3 / 2)
                return QStringLiteral("closed after %1 ms, later than half the limit again").arg(closedAt);
            return QString();
        }));
    }
    for (size_t i = 0; i < outcomes.size(); ++i)
        EXPECT_EQ(outcomes[i].get().toStdString(), "") << entryName(kEntries[i]);
    for (const Entry entry : kEntries)
        EXPECT_TRUE(nv::test::WaitUntil([&] {
            return entries.peerLog(entry).count(PeerLog::Reason::FrameUnfinished) == 1u;
        })) << entryName(entry);
}

namespace {

// A client's call of Echo with `bytes` bytes on `entry`: empty when it came back whole.
QString echoFails(std::uint16_t port, qsizetype bytes)
{
    QByteArray value(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes; ++i)
        value[i] = static_cast<char>(i * 7 + bytes);
    try {
        ClientConnection client;
        client.connect("127.0.0.1", port, kA, QString());
        const CallResult answer = client.call("Echo", {value});
        if (!answer.succeeded())
            return answer.error.description;
        return answer.result.toByteArray() == value ? QString()
                                                    : QStringLiteral("a different value came back");
    } catch (const ComError& e) {
        return e.info().description;
    }
}

} // namespace

// Sixteen peers that announce the largest frames they may and send a few hundred bytes of them, and
// reconnect once dropped, hold nothing of the budget for unfinished frames (256 MiB): half of them
// announce theirs as their first frame, before any Create, and are refused at once; the other half
// create an object first. Meanwhile calls of 200 KB and 20 MB of a client go through every time, on
// every entry.
TEST(FrameBudgetOfAProcess, PeersAnnouncingLargeFramesHoldNothingAndCallsGoThrough)
{
    nv::test::TempAppDir dir;
    constexpr int kFrameMs = 3000;
    FrameBudget serverBudget;
    Entries entries(kFrameMs, kFrameMs, &serverBudget, FrameBudget::DefaultBytes);
    const QByteArray announce = FrameDecoder::header(64u * 1024u * 1024u);
    for (const Entry entry : kEntries) {
        SCOPED_TRACE(entryName(entry));
        const FrameBudget& budget =
            entry == Entry::Relay ? entries.relay(Road::Relay).frameBudget() : serverBudget;
        const std::uint16_t port = entries.port(entry);
        std::atomic<bool> stop{false};
        std::atomic<int> announced{0};
        std::atomic<int> refusedLate{0};
        std::vector<std::thread> attackers;
        for (int a = 0; a < 16; ++a) {
            attackers.emplace_back([&, a] {
                const bool first = a % 2 == 0;
                const QByteArray bytes = announce + QByteArray(60 + 32 * a, 'a');
                while (!stop) {
                    QString error;
                    TcpSocket peer = first ? TcpSocket::connectTo("127.0.0.1", port, 2000, &error)
                                           : nv::test::CreatedRawClient(port, kA);
                    if (!peer.isValid() || !peer.sendAll(bytes, 2000))
                        continue;
                    ++announced;
                    QElapsedTimer timer;
                    timer.start();
                    // Until the peer is dropped, or the test is over.
                    while (!stop && !nv::test::ClosedWithin(peer, 100)) {
                    }
                    if (first && !stop && timer.elapsed() > 1500)
                        ++refusedLate;
                    // Reconnecting at once would only load the machine the test runs on.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        }
        ASSERT_TRUE(nv::test::WaitUntil([&] { return announced >= 32; })) << announced;
        qint64 mostHeld = budget.held();
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(echoFails(port, 200 * 1000).toStdString(), "") << "a call of 200 KB";
            mostHeld = std::max(mostHeld, budget.held());
        }
        EXPECT_EQ(echoFails(port, 20 * 1000 * 1000).toStdString(), "") << "a call of 20 MB";
        mostHeld = std::max(mostHeld, budget.held());
        stop = true;
        for (std::thread& t : attackers)
            t.join();
        std::printf("%s: %d large frames announced, %lld bytes held at most between the calls\n",
                    entryName(entry), announced.load(), static_cast<long long>(mostHeld));
        EXPECT_LE(mostHeld, 16 * 600) << "the peers hold more than what they sent";
        EXPECT_EQ(refusedLate, 0) << "a large first frame was not refused at once";
        EXPECT_TRUE(nv::test::WaitUntil([&] { return budget.held() == 0; }))
            << "closed connections keep " << budget.held() << " bytes";
    }
}

// Peers that do send most of their large frames and then stall hold the budget (4 MiB here, a share of
// 1 MiB): another peer's frame that needs room gets it from the one holding the most, which is dropped
// and logged, on every entry; the others keep theirs. A frame longer than the share is refused at its
// header.
TEST(FrameBudgetOfAProcess, TheClientHoldingTheMostPaysForAnotherClientsFrame)
{
    nv::test::TempAppDir dir;
    constexpr qint64 kBudget = 4 * 1024 * 1024;
    constexpr qsizetype kFrame = 1024 * 1024;
    FrameBudget serverBudget(kBudget);
    Entries entries(30000, 30000, &serverBudget, kBudget);
    const QByteArray frame = callFrameOfSize(2, kFrame);
    for (const Entry entry : kEntries) {
        SCOPED_TRACE(entryName(entry));
        const FrameBudget& budget =
            entry == Entry::Relay ? entries.relay(Road::Relay).frameBudget() : serverBudget;
        const std::uint16_t port = entries.port(entry);
        // 900 KiB of each frame; the third holder sends 8 KiB more than the others.
        std::vector<TcpSocket> holders;
        qint64 sent = 0;
        for (int i = 0; i < 4; ++i) {
            holders.push_back(nv::test::CreatedRawClient(port, kA));
            ASSERT_TRUE(holders.back().isValid());
            const QByteArray part = frame.left(900 * 1024 + (i == 2 ? 8 * 1024 : 0));
            ASSERT_TRUE(holders.back().sendAll(part, 2000));
            sent += part.size();
        }
        ASSERT_TRUE(nv::test::WaitUntil([&] { return budget.held() == sent; })) << budget.held();

        TcpSocket caller = nv::test::CreatedRawClient(port, kA);
        ASSERT_TRUE(caller.isValid());
        ASSERT_TRUE(caller.sendAll(callFrameOfSize(2, 600 * 1024), 5000));
        FrameDecoder decoder;
        const QByteArray answer = nv::test::ReadRawFrame(caller, decoder);
        ASSERT_FALSE(answer.isEmpty()) << "the caller's frame did not go through";
        EXPECT_EQ(Message::decode(answer).id, 2u);
        EXPECT_TRUE(nv::test::ClosedWithin(holders[2], 3000)) << "the one holding the most kept its bytes";
        for (int i : {0, 1, 3})
            EXPECT_FALSE(nv::test::ClosedWithin(holders[i], 100)) << "holder " << i << " was dropped too";
        EXPECT_TRUE(nv::test::WaitUntil(
            [&] { return entries.peerLog(entry).count(PeerLog::Reason::FrameOverBudget) == 1u; }));

        TcpSocket aboveShare = nv::test::CreatedRawClient(port, kA);
        ASSERT_TRUE(aboveShare.isValid());
        ASSERT_TRUE(aboveShare.sendAll(
            FrameDecoder::header(std::uint32_t(kBudget / 4 + 1)) + QByteArray(100, 'x'), 2000));
        EXPECT_TRUE(nv::test::ClosedWithin(aboveShare, 3000)) << "a frame above the share was taken";
        EXPECT_TRUE(nv::test::WaitUntil(
            [&] { return entries.peerLog(entry).count(PeerLog::Reason::FrameOverBudget) == 2u; }));
        holders.clear();
        EXPECT_TRUE(nv::test::WaitUntil([&] { return budget.held() == 0; }))
            << "closed connections keep " << budget.held() << " bytes";
    }
}
