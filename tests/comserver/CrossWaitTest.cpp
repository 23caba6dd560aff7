// Waits across connections: a server thread that waits for one client's callback keeps serving the
// requests on its own connection; calls sent together are awaited until one deadline, so a slow peer
// delays no other; and sending never waits for a peer that reads nothing.
#include "comserver/CallBatch.h"
#include "comserver/ClientConnection.h"
#include "comserver/DispatchTable.h"
#include "comserver/FrameDecoder.h"
#include "comserver/Message.h"
#include "comserver/ObjectServer.h"
#include "comserver/TcpSocket.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

using namespace nv::com;

namespace {

const QString kHubClsid = QStringLiteral("{22222222-3333-4444-5555-666666666666}");

// Keep(name, callback) remembers a client's callback object; Ring(name, text) calls it and waits;
// RingAll(names, timeoutMs) calls them all at once (a CallBatch) and answers "ok"/"fail" per name;
// Flood(name, count, bytes) sends `count` calls of `bytes` bytes without waiting and answers the ms
// the sending took; Echo(v) answers v; Nap(ms) sleeps.
class Hub : public DispatchObject
{
public:
    static std::mutex mutex;
    static std::map<QString, RemoteObject> kept;

    const DispatchTable& dispatchTable() const override
    {
        static const DispatchTable table = [] {
            DispatchTable t("IHub", "{22222222-0000-4000-8000-000000000001}");
            const ParamInfo v{"v", VarType::Variant, ParamKind::In};
            const ParamInfo r{"r", VarType::Variant, ParamKind::RetVal};
            t.addMethod<Hub>("Keep", 1, {v, v}, [](Hub&, QVariantList& a, CallContext& c) {
                std::lock_guard lock(mutex);
                kept[a[0].toString()] = c.remoteObject(a[1]);
                return QVariant();
            });
            t.addMethod<Hub>("Ring", 2, {v, v, r}, [](Hub&, QVariantList& a, CallContext&) {
                return find(a[0].toString()).invoke("OnCalled", {a[1]}, 5000);
            });
            t.addMethod<Hub>("RingAll", 3, {v, v, r}, [](Hub&, QVariantList& a, CallContext&) {
                CallBatch batch;
                for (const QVariant& name : a[0].toList())
                    batch.add(find(name.toString()), "OnCalled", {"all"});
                QStringList outcome;
                for (const CallResult& result : batch.wait(a[1].toInt()))
                    outcome << (result.succeeded() ? "ok" : hResultText(result.hresult));
                return QVariant(outcome.join(','));
            });
            t.addMethod<Hub>("Flood", 4, {v, v, v, r}, [](Hub&, QVariantList& a, CallContext&) {
                CallBatch batch;
                QElapsedTimer timer;
                timer.start();
                const QByteArray payload(a[2].toInt(), 'x');
                for (int i = 0; i < a[1].toInt(); ++i)
                    batch.add(find(a[0].toString()), "OnCalled", {payload});
                const qint64 sending = timer.elapsed();
                batch.wait(0);
                return QVariant(sending);
            });
            t.addMethod<Hub>("Echo", 5, {v, r}, [](Hub&, QVariantList& a, CallContext&) { return a[0]; });
            t.addMethod<Hub>("Nap", 6, {v}, [](Hub&, QVariantList& a, CallContext&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(a[0].toInt()));
                return QVariant();
            });
            return t;
        }();
        return table;
    }

private:
    static RemoteObject find(const QString& name)
    {
        std::lock_guard lock(mutex);
        return kept[name];
    }
};
std::mutex Hub::mutex;
std::map<QString, RemoteObject> Hub::kept;

// OnCalled(text) runs `body` and answers "ok".
class Bell : public DispatchObject
{
public:
    explicit Bell(std::function<void()> body) : m_body(std::move(body)) {}
    const DispatchTable& dispatchTable() const override
    {
        static const DispatchTable table = [] {
            DispatchTable t("IBell", "{22222222-0000-4000-8000-000000000002}");
            t.addMethod<Bell>("OnCalled", 1, {{"text", VarType::Variant, ParamKind::In}},
                              [](Bell& self, QVariantList&, CallContext&) {
                                  if (self.m_body)
                                      self.m_body();
                                  return QVariant("ok");
                              });
            return t;
        }();
        return table;
    }

private:
    std::function<void()> m_body;
};

class CrossWait : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClassInfo info;
        info.clsid = kHubClsid;
        info.className = "Hub";
        info.create = [] { return std::make_shared<Hub>(); };
        auto factory = std::make_shared<ClassFactory>(info);
        factory->setProgIdPrefix("NvTest");
        server.addClass(factory);
        QString error;
        ASSERT_TRUE(server.listen(ObjectServer::Options(), &error)) << error.toStdString();
    }
    void TearDown() override
    {
        std::lock_guard lock(Hub::mutex);
        Hub::kept.clear();
    }

    ObjectServer server;
};

TEST_F(CrossWait, AWaitingServerThreadServesItsOwnConnection)
{
    // A rings B while B rings A; each bell asks the hub something on its own connection. A server
    // thread waiting for the other's bell must serve that question, or both wait for the limit.
    std::atomic<int> ready{0};
    std::atomic<int> done{0};
    auto client = [&](const QString& self, const QString& other, qint64* took, CallResult* result) {
        ClientConnection c;
        c.connect("127.0.0.1", server.port(), kHubClsid, QString());
        const nv::ObjectRef bell =
            c.registerCallback(std::make_shared<Bell>([&c] { c.invoke("Echo", {1}); }));
        c.invoke("Keep", {self, QVariant::fromValue(bell)});
        ++ready;
        while (ready < 2)
            std::this_thread::yield();
        QElapsedTimer timer;
        timer.start();
        *result = c.call("Ring", {other, "hello"});
        *took = timer.elapsed();
        // Stay and answer until the other client has its answer too.
        ++done;
        while (done < 2)
            c.channel()->waitAndProcess(10);
    };
    qint64 tookA = 0, tookB = 0;
    CallResult ra, rb;
    std::thread a(client, "A", "B", &tookA, &ra);
    std::thread b(client, "B", "A", &tookB, &rb);
    a.join();
    b.join();
    EXPECT_TRUE(ra.succeeded()) << ra.error.description.toStdString();
    EXPECT_TRUE(rb.succeeded()) << rb.error.description.toStdString();
    EXPECT_LT(tookA, 2500) << "the limit is 5000 ms";
    EXPECT_LT(tookB, 2500);
}

TEST_F(CrossWait, CallsSentTogetherShareOneDeadline)
{
    // Three idle clients answer through a loop of their own; the middle one is slow.
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::atomic<qint64> lastRung{0};
    QElapsedTimer clock;
    clock.start();
    auto idle = [&](const QString& name, int delayMs) {
        ClientConnection c;
        c.connect("127.0.0.1", server.port(), kHubClsid, QString());
        const nv::ObjectRef bell = c.registerCallback(std::make_shared<Bell>([&, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            if (delayMs == 0)
                lastRung = clock.elapsed();
        }));
        c.invoke("Keep", {name, QVariant::fromValue(bell)});
        ++ready;
        while (!stop)
            c.channel()->waitAndProcess(20);
    };
    std::thread f1(idle, "F1", 0), slow(idle, "S", 1500), f2(idle, "F2", 0);
    while (ready < 3)
        std::this_thread::yield();

    ClientConnection caller;
    caller.connect("127.0.0.1", server.port(), kHubClsid, QString());
    const qint64 start = clock.elapsed();
    const QVariant outcome = caller.invoke("RingAll", {QVariantList{"F1", "S", "F2"}, 300});
    const qint64 took = clock.elapsed() - start;
    stop = true;
    f1.join();
    slow.join();
    f2.join();
    EXPECT_EQ(outcome.toString(), "ok,0x8001011F,ok");
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 1200);
    EXPECT_LT(lastRung - start, 250) << "F2 was rung before anyone's answer was awaited";
}

TEST_F(CrossWait, SendingNeverWaitsForAPeerThatReadsNothing)
{
    // A raw peer creates the hub, leaves a callback reference, and then reads nothing.
    QString error;
    TcpSocket silent = TcpSocket::connectTo("127.0.0.1", server.port(), 5000, &error);
    ASSERT_TRUE(silent.isValid()) << error.toStdString();
    auto send = [&](const Message& m) { ASSERT_TRUE(silent.sendAll(FrameDecoder::frame(m.encode()), 5000)); };
    FrameDecoder decoder;
    auto reply = [&] {
        QByteArray payload;
        char buffer[4096];
        while (decoder.next(payload) != FrameDecoder::Status::Frame) {
            const qsizetype n = silent.receive(buffer, sizeof buffer, 5000);
            if (n <= 0)
                return Message();
            decoder.append(buffer, n);
        }
        return Message::decode(payload);
    };
    send(Message::create(1, kHubClsid, QString()));
    const quint64 hub = reply().reply.result.value<nv::ObjectRef>().id;
    send(Message::call(2, hub, "Keep", {"silent", QVariant::fromValue(nv::ObjectRef{1})}));
    ASSERT_TRUE(reply().reply.succeeded());

    ClientConnection caller;
    caller.connect("127.0.0.1", server.port(), kHubClsid, QString());
    QElapsedTimer timer;
    timer.start();
    // 16 MiB towards a peer whose buffers hold far less.
    const CallResult r = caller.call("Flood", {"silent", 16, 1024 * 1024});
    ASSERT_TRUE(r.succeeded()) << r.error.description.toStdString();
    EXPECT_LT(r.result.toLongLong(), 2000) << "sending waited for the peer";
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(caller.call("Echo", {7}).succeeded()) << "the server still answers";
}

} // namespace

namespace {

TEST_F(CrossWait, ACallbackIsAnsweredWhileItsClientsConnectionRunsALongCall)
{
    // The server thread of A's connection runs A's long call; B rings A meanwhile. A's answer must be
    // read off A's connection before the long call ends.
    ClientConnection a;
    a.connect("127.0.0.1", server.port(), kHubClsid, QString());
    a.invoke("Keep", {"A", QVariant::fromValue(a.registerCallback(std::make_shared<Bell>(nullptr)))});
    std::atomic<qint64> took{-1};
    std::thread b([&] {
        ClientConnection c;
        c.connect("127.0.0.1", server.port(), kHubClsid, QString());
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // A's nap has begun
        QElapsedTimer timer;
        timer.start();
        if (c.call("Ring", {"A", "hello"}).result == QVariant("ok"))
            took = timer.elapsed();
    });
    a.invoke("Nap", {3000}); // A's own thread answers the bell while it waits here
    b.join();
    EXPECT_GE(took.load(), 0) << "the bell was not answered";
    EXPECT_LT(took.load(), 2000) << "the answer waited for A's long call";
}

} // namespace
