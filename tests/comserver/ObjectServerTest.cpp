// The object server end to end on 127.0.0.1: creating and calling by name, refusals and failures as
// the client sees them, callbacks during a call, connections independent of each other, objects
// released when the client goes, and bad (the shared table, BadPeers.h) or flooding peers dropped
// and logged.
#include "comserver/ObjectServer.h"
#include "comserver/ClientConnection.h"
#include "tests/comserver/BadPeers.h"
#include "tests/comserver/TestClasses.h"

#include "comserver/FrameDecoder.h"
#include "comserver/Message.h"
#include "comserver/TcpSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace nv::com;
using nv::test::TestCallback;
using nv::test::TestObject;

namespace {

const QString kClsid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");

class ObjectServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto factory = std::make_shared<ClassFactory>(nv::test::TestClassInfo(kClsid, "TestObject", true));
        factory->setProgIdPrefix("NvTest");
        server.addClass(factory);
        server.setObjectCountHook([this](bool created) { objects += created ? 1 : -1; });
        ObjectServer::Options options;
        options.channel.frameTimeoutMs = 200;
        options.handshakeMs = 300;
        options.channel.maxFrameBytes = 1024 * 1024;
        QString error;
        ASSERT_TRUE(server.listen(options, &error)) << error.toStdString();
    }

    void connect(ClientConnection& c, const QString& clsid = kClsid, const QString& progid = QString())
    {
        c.connect("127.0.0.1", server.port(), clsid, progid);
    }

    // Waits until `condition` holds, up to ten seconds (a loaded machine may be slow to get there).
    template <class F> bool eventually(F condition)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > 10000)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::atomic<int> objects{0};
    ObjectServer server;
};

} // namespace

TEST_F(ObjectServerTest, CreatesByClassIdOrProgramIdentifierAndCallsByName)
{
    ClientConnection byId;
    connect(byId, kClsid.toLower().mid(1, 36)); // no braces, lower case: the same class
    EXPECT_EQ(byId.invoke("add", {40, 2}), QVariant(42));
    EXPECT_EQ(byId.invoke("Who"), QVariant("TestObject"));

    ClientConnection byName;
    connect(byName, QString(), "nvtest.testobject");
    EXPECT_EQ(byName.invoke("Concat", {"a", 1}), QVariant("a1"));
    EXPECT_EQ(server.endpoint(), QStringLiteral("127.0.0.1:%1").arg(server.port()));
}

TEST_F(ObjectServerTest, UnknownClassIsRefusedWithClassNotRegistered)
{
    ClientConnection c;
    try {
        connect(c, "{00000000-0000-0000-0000-000000000000}");
        FAIL() << "connected to a class nobody serves";
    } catch (const ComError& e) {
        EXPECT_EQ(e.hresult(), REGDB_E_CLASSNOTREG);
    }
    EXPECT_FALSE(c.isConnected());
}

TEST_F(ObjectServerTest, ServerFailuresReachTheClientWithSourceAndInterface)
{
    ClientConnection c;
    connect(c);
    const CallResult r = c.call("Fail", {"no database"});
    EXPECT_EQ(r.hresult, E_UNEXPECTED);
    EXPECT_EQ(r.error.description, "no database");
    EXPECT_EQ(r.error.source, "NvTest.TestObject");
    EXPECT_EQ(r.error.iid, nv::test::kTestIid);
    try {
        c.invoke("nope");
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.hresult(), DISP_E_UNKNOWNNAME);
    }
    EXPECT_EQ(c.invoke("Add", {1, 1}), QVariant(2)) << "the connection survives failed calls";
}

TEST_F(ObjectServerTest, ServerCallsTheClientsCallbackDuringACall)
{
    ClientConnection c;
    connect(c);
    auto callback = std::make_shared<TestCallback>();
    const nv::ObjectRef ref = c.registerCallback(callback, "Client.Callback");
    EXPECT_EQ(c.invoke("CallBack", {QVariant::fromValue(ref), "hello"}), QVariant("ok:hello|seen"));
    EXPECT_EQ(callback->calls(), QStringList{"hello"});

    // A reference the client never registered fails on the client side and the failure comes back.
    const CallResult stale = c.call("CallBack", {QVariant::fromValue(nv::ObjectRef{999}), "x"});
    EXPECT_EQ(stale.hresult, RPC_E_INVALID_OBJECT);
}

TEST_F(ObjectServerTest, IdleClientAnswersCallbacksThroughItsEventLoop)
{
    // Client A waits idle in its event loop; client B's call makes the server call A's callback.
    ClientConnection a;
    connect(a);
    auto callback = std::make_shared<TestCallback>();
    const nv::ObjectRef ref = a.registerCallback(callback);
    const RemoteObject aObject = a.object();

    // Hand A's callback to the server through A's own object: the server method keeps the call
    // running on B's thread while A is idle, so the callback must be answered by A's event loop.
    auto result = std::async(std::launch::async, [&] {
        // The callback reference is A's, so the call must go over A's connection: done from B's thread.
        return aObject.call("CallBack", {QVariant::fromValue(ref), "from elsewhere"});
    });
    QElapsedTimer timer;
    timer.start();
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           timer.elapsed() < 10000)
        QCoreApplication::processEvents();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const CallResult r = result.get();
    ASSERT_TRUE(r.succeeded()) << r.error.description.toStdString();
    EXPECT_EQ(r.result, QVariant("ok:from elsewhere|seen"));
}

TEST_F(ObjectServerTest, SlowCallOnOneConnectionDoesNotHoldUpAnother)
{
    ClientConnection slow;
    connect(slow);
    ClientConnection quick;
    connect(quick);
    // The slow call is long enough that a loaded machine still finishes the quick one well inside it.
    auto pending = std::async(std::launch::async, [&] { return slow.object().call("Sleep", {2000}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(quick.invoke("Add", {1, 2}), QVariant(3));
    EXPECT_NE(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the quick call waited for the slow one";
    EXPECT_LT(timer.elapsed(), 1500) << "the quick call waited for the slow one";
    EXPECT_EQ(pending.get().result, QVariant(2000));
}

TEST_F(ObjectServerTest, ObjectsAreReleasedAndCountedWhenTheClientGoes)
{
    const int before = TestObject::liveCount;
    {
        ClientConnection c;
        connect(c);
        EXPECT_TRUE(eventually([&] { return objects == 1; }));
        EXPECT_EQ(TestObject::liveCount, before + 1);
    }
    EXPECT_TRUE(eventually([&] { return objects == 0 && TestObject::liveCount == before; }));
    EXPECT_TRUE(eventually([&] { return server.connectionCount() == 0; }));
}

// The bad-peer table shared with NvSocket's tests, against a server of its own whose time limits are
// long enough to tell a drop at once from one by a limit.
TEST(ObjectServerBadPeers, AreDroppedForWhatTheySentOrByTheRightTimeLimitAndOthersKeepWorking)
{
    ObjectServer server;
    server.addClass(std::make_shared<ClassFactory>(nv::test::TestClassInfo(kClsid, "TestObject", true)));
    ObjectServer::Options options;
    options.handshakeMs = 6000;
    options.channel.frameTimeoutMs = 4000;
    options.channel.maxFrameBytes = 1024 * 1024;
    QString error;
    ASSERT_TRUE(server.listen(options, &error)) << error.toStdString();
    ClientConnection good;
    good.connect("127.0.0.1", server.port(), kClsid, QString());
    nv::test::RunBadPeerTable(server.port(), kClsid, &nv::test::BadPeer::objectServer, {6000, 4000}, [&] {
        EXPECT_EQ(good.invoke("Add", {2, 2}), QVariant(4));
    });
    // Every one of them is logged, although it came straight to the endpoint and not through NvSocket.
    const auto logged = [&] {
        std::uint64_t drops = 0;
        for (int reason = 0; reason < static_cast<int>(PeerLog::Reason::Count); ++reason)
            drops += server.peerLog().count(static_cast<PeerLog::Reason>(reason));
        return drops;
    };
    const std::uint64_t rows = nv::test::BadPeerTable().size();
    QElapsedTimer timer;
    timer.start();
    while (logged() < rows && timer.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(logged(), rows);
    EXPECT_EQ(server.peerLog().count(PeerLog::Reason::NoCreate), 2u);
    ClientConnection later;
    later.connect("127.0.0.1", server.port(), kClsid, QString());
    EXPECT_EQ(later.invoke("Who"), QVariant("TestObject"));
}

TEST_F(ObjectServerTest, PeerFloodingRequestsWithoutReadingIsDropped)
{
    ClientConnection good;
    connect(good);
    QString error;
    TcpSocket flood = TcpSocket::connectTo("127.0.0.1", server.port(), 1000, &error);
    ASSERT_TRUE(flood.isValid()) << error.toStdString();
    ASSERT_TRUE(flood.sendAll(FrameDecoder::frame(Message::create(1, kClsid, QString()).encode()), 1000));
    // A slow call occupies the connection's thread while thousands more requests pile up behind it.
    QByteArray burst = FrameDecoder::frame(Message::call(2, 1, "Sleep", {300}).encode());
    const QByteArray call = FrameDecoder::frame(Message::call(3, 1, "Add", {1, 2}).encode());
    for (int i = 0; i < 3000; ++i)
        burst.append(call);
    flood.sendAll(burst, 2000);
    char buffer[4096];
    qsizetype n;
    while ((n = flood.receive(buffer, sizeof buffer, 3000)) > 0) {
    }
    EXPECT_EQ(n, TcpSocket::Closed);
    EXPECT_EQ(good.invoke("Add", {2, 3}), QVariant(5));
}
