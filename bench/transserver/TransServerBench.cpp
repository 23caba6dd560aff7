// The communication server's broadcast against its own round trip, in one run: 200 online clients
// spread over four client threads with event loops. Figures:
//   heart       median round trip of one call (the unit)
//   sendallmsg  from the call until it has returned and the other 199 have handled their RecvMsg,
//               in heart round trips: straight to the endpoint, then through NvSocket
//   silent      the same for the other 198 when one more client registered and never reads or answers,
//               against the 199 of the run without it
// Run: build/bench-bin/transserver_bench   (starts NvsoftTransSrv and NvSocket in a temporary folder)
#include "tests/transserver/TransClient.h"
#include "tests/transserver/TransServerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

using namespace nv;
using namespace nv::test;

namespace {

int kClients = 200;
constexpr int kThreads = 4;
constexpr int kRounds = 7;

std::atomic<int> delivered{0};
std::atomic<qint64> lastDelivery{0};
QElapsedTimer clockTimer;

class Counter : public com::DispatchObject
{
public:
    const com::DispatchTable& dispatchTable() const override
    {
        static const com::DispatchTable table = [] {
            com::DispatchTable t(trans::kEventInterfaceName, trans::kEventIid);
            const com::ParamInfo v{"v", com::VarType::Variant, com::ParamKind::InOut};
            t.addMethod<Counter>("OnCalled", trans::kOnCalledDispId, {v, v, v, v, v},
                                 [](Counter&, QVariantList& a, com::CallContext&) {
                                     if (a[0].toString() == QLatin1String("RecvMsg")) {
                                         lastDelivery = clockTimer.nsecsElapsed();
                                         ++delivered;
                                     }
                                     return QVariant();
                                 });
            return t;
        }();
        return table;
    }
};

// Clients living on a few threads, each thread with its own event loop.
class ClientGroups
{
public:
    ClientGroups(std::uint16_t port, int clients, int threads)
    {
        for (int t = 0; t < threads; ++t) {
            auto thread = std::make_unique<QThread>();
            thread->start();
            auto* context = new QObject();
            context->moveToThread(thread.get());
            m_threads.push_back({std::move(thread), context});
        }
        m_connections.resize(static_cast<std::size_t>(clients));
        for (int i = 0; i < clients; ++i) {
            std::string failure;
            on(i, [&, i] {
                try {
                    auto c = std::make_unique<com::ClientConnection>();
                    c->connect("127.0.0.1", port, trans::kClsid, trans::kProgId);
                    const nv::ObjectRef ref = c->registerCallback(std::make_shared<Counter>());
                    const com::CallResult r =
                        c->call("Call", {"fireevent", header(i), false, QVariant::fromValue(ref), QVariant(),
                                         QVariant()});
                    if (!r.succeeded() || r.outArgs.value(5).toInt() != 0)
                        std::fprintf(stderr, "client %d could not register\n", i);
                    m_connections[static_cast<std::size_t>(i)] = std::move(c);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
            });
            if (!failure.empty()) {
                shutdown();
                throw std::runtime_error("client " + std::to_string(i) + ": " + failure);
            }
        }
    }
    ~ClientGroups() { shutdown(); }

    void shutdown()
    {
        if (m_threads.empty())
            return;
        for (std::size_t i = 0; i < m_connections.size(); ++i)
            on(static_cast<int>(i), [&, i] { m_connections[i].reset(); });
        for (auto& t : m_threads) {
            QMetaObject::invokeMethod(
                t.context, [c = t.context] { delete c; }, Qt::BlockingQueuedConnection);
            t.thread->quit();
            t.thread->wait();
        }
        m_threads.clear();
    }

    static QByteArray header(int i) { return headerBytes("U" + QByteArray::number(10000 + i)); }

    // Runs fn on client i's thread and waits.
    void on(int i, const std::function<void()>& fn)
    {
        QMetaObject::invokeMethod(m_threads[static_cast<std::size_t>(i % m_threads.size())].context, fn,
                                  Qt::BlockingQueuedConnection);
    }
    com::CallResult call(int i, const QString& name, const QVariant& params)
    {
        com::CallResult r;
        on(i, [&] {
            r = m_connections[static_cast<std::size_t>(i)]->call(
                "Call", {name, header(i), params, QVariant(), QVariant(), QVariant()});
        });
        return r;
    }

private:
    struct Thread
    {
        std::unique_ptr<QThread> thread;
        QObject* context;
    };
    std::vector<Thread> m_threads;
    std::vector<std::unique_ptr<com::ClientConnection>> m_connections;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median ms of one heart call from client 0.
double heartMs(ClientGroups& groups)
{
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer t;
        t.start();
        groups.call(0, "heart", QVariant());
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return median(times);
}

// Median ms from client 0's sendallmsg until it returned and `expected` deliveries were handled;
// `deliveryMs` gets the median time until the last of them.
double broadcastMs(ClientGroups& groups, int expected, double* deliveryMs)
{
    std::vector<double> total, delivery;
    for (int round = 0; round < kRounds; ++round) {
        delivered = 0;
        const qint64 start = clockTimer.nsecsElapsed();
        groups.call(0, "sendallmsg", messageBytes("", "bench"));
        const qint64 returned = clockTimer.nsecsElapsed();
        QElapsedTimer guard;
        guard.start();
        while (delivered < expected && guard.elapsed() < 30000)
            QThread::usleep(100);
        if (delivered < expected)
            std::fprintf(stderr, "only %d of %d delivered\n", delivered.load(), expected);
        delivery.push_back((lastDelivery - start) / 1e6);
        total.push_back((std::max(returned, lastDelivery.load()) - start) / 1e6);
    }
    *deliveryMs = median(delivery);
    return median(total);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (qEnvironmentVariableIsSet("NV_BENCH_CLIENTS"))
        kClients = qEnvironmentVariableIntValue("NV_BENCH_CLIENTS");
    QCoreApplication app(argc, argv);
    clockTimer.start();
    // Many clients of one address connect within seconds: lift the relay's cap on that.
    TransServerProcess process(2000, "[NvSocket]\r\nMaxNewPerAddress=10000\r\n");
    std::printf("%d clients on %d threads; median of %d broadcasts\n", kClients, kThreads, kRounds);

    for (const auto& [road, port] :
         {std::pair{"direct", process.directPort()}, std::pair{"NvSocket", process.relayPort()}}) {
        std::unique_ptr<ClientGroups> made;
        try {
            made = std::make_unique<ClientGroups>(port, kClients, kThreads);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\nserver %s; its log ends:\n%s\n", road, e.what(),
                         process.server().state() == QProcess::Running ? "running" : "gone",
                         process.dir().readFile("NvsoftTransSrv.log").right(2000).constData());
            return 1;
        }
        ClientGroups& groups = *made;
        const double heart = heartMs(groups);
        double deliveryMs = 0;
        const double all = broadcastMs(groups, kClients - 1, &deliveryMs);
        std::printf("%-8s heart %.3f ms; sendallmsg to %d: %.1f ms = %.0f round trips\n", road, heart,
                    kClients - 1, all, all / heart);
        if (std::string(road) == "direct") {
            // One more client that registers and then never reads or answers.
            SilentPeer silent(port, "SILENT");
            double silentDelivery = 0;
            broadcastMs(groups, kClients - 1, &silentDelivery);
            std::printf(
                "silent   the others' delivery %.1f ms with a silent client, %.1f ms without: %.2fx\n",
                silentDelivery, deliveryMs, silentDelivery / deliveryMs);
        }
    }
    return 0;
}
