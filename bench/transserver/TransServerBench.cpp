// The communication server against a minimal relay carrying the same frames, and its broadcast
// against its own round trip, in one run.
//
// Pairs: a sender calls sendmsg to its receiver, one call at a time, as fast as it can, for 1 and for
// 20 pairs at once (one thread per client, frame by frame). The same frames go through a minimal
// relay of the bench's own, in a process of its own: a thread per pair that reads the sender's frame,
// writes it to the receiver, reads the receiver's answer and writes it back; no decoding, no queue,
// no hand-off between threads. Figures: messages/s of each and their ratio (server / relay, above 1:
// the server is faster), processor time per message of each process (in brackets the part of it in
// the kernel) and its ratio, the context
// switches per message of each process (a thread's sleep and wake-up is one), and the server's memory
// per registered client. Medians of interleaved rounds.
//
// Broadcast: 200 online clients spread over four client threads with event loops. Figures:
//   heart       median round trip of one call (the unit)
//   sendallmsg  from the call until it has returned and the other 199 have handled their RecvMsg,
//               in heart round trips: straight to the endpoint, then through NvSocket
//   silent      the same for the other 198 when one more client registered and never reads or answers,
//               against the 199 of the run without it
// Run: build/bench-bin/transserver_bench   (starts NvsoftTransSrv and NvSocket in a temporary folder)
// Environment: NV_BENCH_PAIRS=1,20 (the pair counts), NV_BENCH_PAIR_MS=2000 (one round's length),
// NV_BENCH_ONLY_PAIRS=1 (no broadcast), NV_BENCH_CLIENTS=200.
#include "bench/support/ProcStats.h"
#include "comserver/TcpListener.h"
#include "tests/support/ProcStatus.h"
#include "tests/transserver/TransClient.h"
#include "tests/transserver/TransServerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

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

constexpr int kPairRounds = 3;
int kPairMs = 2000;

// One frame from `socket` (header and payload), empty when the connection ended.
QByteArray readFrame(com::TcpSocket& socket, com::FrameDecoder& decoder)
{
    QByteArray payload;
    char buffer[16 * 1024];
    while (decoder.next(payload) != com::FrameDecoder::Status::Frame) {
        const qsizetype n = socket.receive(buffer, sizeof buffer, -1);
        if (n <= 0)
            return QByteArray();
        decoder.append(buffer, n);
    }
    return payload;
}

// The minimal relay's process: listens, takes connections two by two (a receiver, then its sender) and
// carries each sender's frames to its receiver and the answers back. Writes its port to `portPipe`.
[[noreturn]] void runMinimalRelay(int portPipe)
{
    com::TcpListener listener;
    QString error;
    if (!listener.listen(QStringLiteral("127.0.0.1"), 0, &error))
        ::_exit(1);
    const std::uint16_t port = listener.port();
    if (::write(portPipe, &port, sizeof port) != sizeof port)
        ::_exit(1);
    ::close(portPipe);
    for (;;) {
        auto receiver = std::make_shared<com::TcpSocket>(listener.accept());
        auto sender = std::make_shared<com::TcpSocket>(listener.accept());
        if (!receiver->isValid() || !sender->isValid())
            ::_exit(0);
        std::thread([receiver, sender] {
            com::FrameDecoder fromSender, fromReceiver;
            for (;;) {
                const QByteArray call = readFrame(*sender, fromSender);
                if (call.isEmpty() || !receiver->sendAll(com::FrameDecoder::frame(call), -1))
                    break;
                const QByteArray answer = readFrame(*receiver, fromReceiver);
                if (answer.isEmpty() || !sender->sendAll(com::FrameDecoder::frame(answer), -1))
                    break;
            }
            receiver->shutdown();
            sender->shutdown();
        }).detach();
    }
}

// A client of the pairs, frame by frame on its own thread.
class FramePeer
{
public:
    explicit FramePeer(std::uint16_t port)
    {
        QString error;
        m_socket = com::TcpSocket::connectTo("127.0.0.1", port, 5000, &error);
        if (!m_socket.isValid())
            throw std::runtime_error(error.toStdString());
    }
    void send(const com::Message& m) { m_socket.sendAll(com::FrameDecoder::frame(m.encode()), 5000); }
    // The next message; a Reply with id 0 once the connection ended.
    com::Message next()
    {
        const QByteArray payload = readFrame(m_socket, m_decoder);
        return payload.isEmpty() ? com::Message::replyTo(0, com::CallResult())
                                 : com::Message::decode(payload);
    }
    void shutdown() { m_socket.shutdown(); }

private:
    com::TcpSocket m_socket;
    com::FrameDecoder m_decoder;
};

struct PairFigures
{
    double perSecond = 0;
    double cpuUsPerMessage = 0;
    double systemUsPerMessage = 0; // the part of cpuUsPerMessage spent in the kernel
    double switchesPerMessage = 0; // the process's context switches: its threads' sleeps, mostly
};

// `pairs` senders each call sendmsg to their own receiver for kPairMs. `server`: through the
// communication server at `port` (clients create its object and receivers register), else through
// the minimal relay there. `pid` is the process whose processor time is counted.
PairFigures runPairs(std::uint16_t port, bool server, int pairs, qint64 pid)
{
    static int generation = 0;
    ++generation;
    std::vector<std::unique_ptr<FramePeer>> receivers, senders;
    std::vector<com::Message> calls;
    for (int i = 0; i < pairs; ++i) {
        const QByteArray to = "R" + QByteArray::number(generation * 100 + i);
        receivers.push_back(std::make_unique<FramePeer>(port));
        if (server) {
            receivers.back()->send(com::Message::create(1, trans::kClsid, trans::kProgId));
            const quint64 object = receivers.back()->next().reply.result.value<nv::ObjectRef>().id;
            receivers.back()->send(
                com::Message::call(2, object, "Call",
                                   {"fireevent", headerBytes(to), false,
                                    QVariant::fromValue(nv::ObjectRef{7}), QVariant(), QVariant()}));
            receivers.back()->next();
        }
        senders.push_back(std::make_unique<FramePeer>(port));
        quint64 object = 0;
        if (server) {
            senders.back()->send(com::Message::create(1, trans::kClsid, trans::kProgId));
            object = senders.back()->next().reply.result.value<nv::ObjectRef>().id;
        }
        calls.push_back(com::Message::call(3, object, "Call",
                                           {"sendmsg", headerBytes("S" + QByteArray::number(i)),
                                            messageBytes(to, "bench"), QVariant(), QVariant(), QVariant()}));
    }
    std::atomic<bool> stop{false};
    std::atomic<qint64> messages{0};
    std::vector<std::thread> threads;
    com::CallResult answer;
    answer.outArgs = {QVariant(), QVariant(), QVariant(), QVariant(), QVariant()};
    for (int i = 0; i < pairs; ++i) {
        threads.emplace_back([&, i] {
            for (com::Message m = receivers[i]->next(); m.id != 0; m = receivers[i]->next())
                receivers[i]->send(com::Message::replyTo(m.id, answer));
        });
        threads.emplace_back([&, i] {
            while (!stop) {
                senders[i]->send(calls[i]);
                if (senders[i]->next().id == 0)
                    return;
                ++messages;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // all of them running
    const qint64 cpuBefore = bench::cpuMicroseconds(pid);
    const qint64 systemBefore = bench::systemCpuMicroseconds(pid);
    const qint64 switchesBefore = bench::contextSwitches(pid);
    const qint64 countBefore = messages;
    QElapsedTimer timer;
    timer.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPairMs));
    const qint64 counted = messages - countBefore;
    const qint64 cpu = bench::cpuMicroseconds(pid) - cpuBefore;
    const qint64 system = bench::systemCpuMicroseconds(pid) - systemBefore;
    const qint64 switches = bench::contextSwitches(pid) - switchesBefore;
    const double seconds = timer.nsecsElapsed() / 1e9;
    stop = true;
    for (auto& s : senders)
        s->shutdown();
    for (auto& r : receivers)
        r->shutdown();
    for (auto& t : threads)
        t.join();
    PairFigures figures;
    figures.perSecond = counted / seconds;
    figures.cpuUsPerMessage = counted > 0 ? double(cpu) / counted : 0;
    figures.systemUsPerMessage = counted > 0 ? double(system) / counted : 0;
    figures.switchesPerMessage = counted > 0 ? double(switches) / counted : 0;
    return figures;
}

void reportPairs(TransServerProcess& process, std::uint16_t relayPort, qint64 relayPid)
{
    std::printf(
        "pairs   server msg/s   relay msg/s   ratio   server CPU/msg (kernel)   relay CPU/msg (kernel)   "
        "CPU ratio   switches/msg server, relay\n");
    std::vector<int> pairCounts{1, 20};
    if (qEnvironmentVariableIsSet("NV_BENCH_PAIRS")) {
        pairCounts.clear();
        for (const QString& count : qEnvironmentVariable("NV_BENCH_PAIRS").split(u','))
            pairCounts.push_back(count.toInt());
    }
    for (int pairs : pairCounts) {
        std::vector<double> serverRate, relayRate, serverCpu, relayCpu, serverSystem, relaySystem,
            serverSwitches, relaySwitches;
        for (int round = 0; round < kPairRounds; ++round) {
            const PairFigures s = runPairs(process.directPort(), true, pairs, process.server().processId());
            const PairFigures r = runPairs(relayPort, false, pairs, relayPid);
            serverRate.push_back(s.perSecond);
            relayRate.push_back(r.perSecond);
            serverCpu.push_back(s.cpuUsPerMessage);
            relayCpu.push_back(r.cpuUsPerMessage);
            serverSystem.push_back(s.systemUsPerMessage);
            relaySystem.push_back(r.systemUsPerMessage);
            serverSwitches.push_back(s.switchesPerMessage);
            relaySwitches.push_back(r.switchesPerMessage);
        }
        const double sr = median(serverRate), rr = median(relayRate), sc = median(serverCpu),
                     rc = median(relayCpu);
        std::printf("%5d   %12.0f   %11.0f   %4.2fx   %8.1f us (%5.1f us)   %7.1f us (%5.1f us)   %8.2fx   "
                    "%10.2f, %4.2f\n",
                    pairs, sr, rr, sr / rr, sc, median(serverSystem), rc, median(relaySystem), sc / rc,
                    median(serverSwitches), median(relaySwitches));
    }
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
    // The minimal relay's process is forked first, while this process has no other thread.
    int portPipe[2];
    if (::pipe(portPipe) != 0)
        return 1;
    const pid_t relayPid = ::fork();
    if (relayPid == 0) {
        ::close(portPipe[0]);
        runMinimalRelay(portPipe[1]);
    }
    ::close(portPipe[1]);
    std::uint16_t relayPort = 0;
    if (relayPid < 0 || ::read(portPipe[0], &relayPort, sizeof relayPort) != sizeof relayPort) {
        std::fprintf(stderr, "the minimal relay did not start\n");
        return 1;
    }
    ::close(portPipe[0]);
    struct EndRelay
    {
        pid_t pid;
        ~EndRelay()
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } endRelay{relayPid};

    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (qEnvironmentVariableIsSet("NV_BENCH_CLIENTS"))
        kClients = qEnvironmentVariableIntValue("NV_BENCH_CLIENTS");
    if (qEnvironmentVariableIsSet("NV_BENCH_PAIR_MS"))
        kPairMs = qEnvironmentVariableIntValue("NV_BENCH_PAIR_MS");
    QCoreApplication app(argc, argv);
    clockTimer.start();
    // Many clients of one address connect within seconds: lift the relay's cap on that.
    TransServerProcess process(2000, "[NvSocket]\r\nMaxNewPerAddress=10000\r\n");
    if (!qEnvironmentVariableIsSet("NV_BENCH_NO_PAIRS"))
        reportPairs(process, relayPort, relayPid);
    if (qEnvironmentVariableIsSet("NV_BENCH_ONLY_PAIRS"))
        return 0;
    std::printf("%d clients on %d threads; median of %d broadcasts\n", kClients, kThreads, kRounds);
    const qint64 residentBefore = test::procStatusField(process.server().processId(), "VmRSS:");
    bool memoryReported = false;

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
        if (!memoryReported) {
            memoryReported = true;
            const qint64 resident = test::procStatusField(process.server().processId(), "VmRSS:");
            std::printf("server memory per registered client: %.1f KiB\n",
                        double(resident - residentBefore) / kClients);
        }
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
