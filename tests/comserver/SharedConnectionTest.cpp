// One client connection used by many threads at once, on real loopback sockets: every caller gets its
// own reply whoever reads the connection (a caller reading for the others, or the reader thread once
// a callback is registered), callbacks from the server run while other calls go on on the same
// connection, and a connection that drops in the middle of calls fails every waiting caller at once.
#include "comserver/ClientConnection.h"
#include "comserver/FrameDecoder.h"
#include "comserver/Message.h"
#include "comserver/ObjectServer.h"
#include "comserver/TcpListener.h"
#include "tests/comserver/SharedCalls.h"
#include "tests/comserver/TestClasses.h"

#include "foundation/core/Variant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace nv::com;

namespace {

const QString kClsid = QStringLiteral("{11111111-2222-3333-4444-5555555555AA}");

class SharedConnection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.addClass(std::make_shared<ClassFactory>(nv::test::TestClassInfo(kClsid, "Shared", true)));
        QString error;
        ASSERT_TRUE(server.listen(ObjectServer::Options(), &error)) << error.toStdString();
    }

    ObjectServer server;
};

TEST_F(SharedConnection, EveryThreadGetsItsOwnRepliesWhileTheServerCallsBack)
{
    for (const nv::test::SharingCase& row : nv::test::SharingCases) {
        SCOPED_TRACE(row.name);
        ClientConnection c;
        c.connect("127.0.0.1", server.port(), kClsid, QString());
        nv::test::ShareOneConnection(c, row.callback);
    }
}

// A peer that answers the Create, then takes the given number of calls and drops the connection
// without answering any of them.
class DroppingPeer
{
public:
    explicit DroppingPeer(int callsBeforeDrop)
    {
        QString error;
        EXPECT_TRUE(m_listener.listen("127.0.0.1", 0, &error)) << error.toStdString();
        m_thread = std::thread([this, callsBeforeDrop] { serve(callsBeforeDrop); });
    }
    ~DroppingPeer()
    {
        m_listener.close();
        m_thread.join();
    }
    std::uint16_t port() const { return m_listener.port(); }

private:
    void serve(int callsBeforeDrop)
    {
        TcpSocket socket = m_listener.accept();
        FrameDecoder decoder;
        QByteArray payload;
        char buffer[4096];
        int calls = 0;
        bool created = false;
        while (!created || calls < callsBeforeDrop) {
            const qsizetype n = socket.receive(buffer, sizeof buffer, 10000);
            if (n <= 0)
                return;
            decoder.append(buffer, n);
            while (decoder.next(payload) == FrameDecoder::Status::Frame) {
                const Message m = Message::decode(payload);
                if (m.kind == Message::Kind::Create) {
                    CallResult object;
                    object.result = QVariant::fromValue(nv::ObjectRef{1});
                    socket.sendAll(FrameDecoder::frame(Message::replyTo(m.id, object).encode()), 1000);
                    created = true;
                } else {
                    ++calls;
                }
            }
        }
        socket.close();
    }

    TcpListener m_listener;
    std::thread m_thread;
};

struct DropCase
{
    const char* name;
    int callers;
};

TEST(SharedConnectionDrop, ADroppedConnectionFailsEveryWaitingCallerWithoutAHang)
{
    const DropCase cases[] = {
        {"one caller, reading its own reply", 1},
        {"four callers, one reading for the others", 4},
    };
    for (const DropCase& row : cases) {
        SCOPED_TRACE(row.name);
        DroppingPeer peer(row.callers);
        ClientConnection c;
        c.connect("127.0.0.1", peer.port(), kClsid, QString());
        const RemoteObject object = c.object();
        std::vector<std::future<CallResult>> calls;
        for (int i = 0; i < row.callers; ++i)
            calls.push_back(
                std::async(std::launch::async, [&object] { return object.call("Sleep", {60000}); }));
        for (auto& call : calls) {
            ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a caller hangs";
            const CallResult r = call.get();
            EXPECT_EQ(r.hresult, RPC_E_DISCONNECTED);
            EXPECT_FALSE(r.error.description.isEmpty());
        }
        EXPECT_FALSE(c.isConnected());
        EXPECT_EQ(c.call("Add", {1, 2}).hresult, RPC_E_DISCONNECTED);
    }
}

TEST(SharedConnectionDrop, AnIdleConnectionClosedByThePeerIsSeenAsClosed)
{
    // Nobody reads an idle connection without callbacks; asking whether it is connected looks.
    DroppingPeer peer(0);
    ClientConnection c;
    c.connect("127.0.0.1", peer.port(), kClsid, QString());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (c.isConnected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(c.isConnected());
}

} // namespace
