// What NvSocket adds to a call. One object server in this process serves a small class; the same call
// ("Add" with two integers) runs straight to its endpoint, through NvSocket as a separate process
// relaying every frame ("relay", --hand-off 0), through NvSocket handing the client over to the server
// after the Create ("hand-off", the default), and with --before DIR also through the NvSocket in DIR
// with its default options; a bare frame ping-pong over loopback gives the unit. Every road runs with the
// same number of clients for the same time, the roads interleaved round by round, and the relay's added cost
// is printed as
//     (relayed p50 - direct p50) / ping-pong p50   (loopback round trips)
// with the relay's context switches and CPU time per call (all its threads, from /proc). Medians over the
// rounds; each relay process is started afresh for each run and the relays take turns going first.
//
//     relay_cost [--seconds 3] [--rounds 3] [--clients 1,15,32] [--before DIR]
#include "bench/support/BenchAdder.h"
#include "bench/support/ProcStats.h"
#include "comserver/ClientConnection.h"
#include "comserver/DispatchTable.h"
#include "comserver/FrameDecoder.h"
#include "comserver/IniRegistryStore.h"
#include "comserver/ObjectServer.h"
#include "comserver/TcpListener.h"
#include "comserver/TcpSocket.h"

#include "foundation/core/AppDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace nv::com;

namespace {

// Measures what a relay adds to one call by timing the same "Add" call along several roads:
// straight to an object server in this process, through the relay program started as a child
// process relaying every frame and handing off, optionally through the program in the --before
// folder, and a bare framed echo over loopback that serves as the unit. main registers the class
// in the registry store and builds each road as a factory that every client thread calls once to
// get its own call function. run times those calls behind three barriers and reads the relay's
// process counters around the window. Results are kept per road and client count across rounds and
// printed as medians.
const QString kClsid = QStringLiteral("{0BE4C7A1-0000-4000-8000-0000000000C1}");

// Echoes every byte back: the far end of the ping-pong.
class EchoServer
{
public:
    // Listens on an ephemeral loopback port (0) and accepts on a thread of its own; each accepted
    // socket gets a thread that sends back whatever it receives until a receive returns nothing or
    // a send fails.
    EchoServer()
    {
        QString error;
        m_listener.listen(QStringLiteral("127.0.0.1"), 0, &error);
        m_accept = std::thread([this] {
            for (;;) {
                TcpSocket socket = m_listener.accept();
                if (!socket.isValid())
                    return;
                // A std::list keeps the pointer to the back element valid while later sockets are
                // appended; only the accept thread changes the lists until the destructor has
                // joined it.
                m_sockets.push_back(std::move(socket));
                TcpSocket* peer = &m_sockets.back();
                m_threads.emplace_back([peer] {
                    char buffer[256];
                    qsizetype n;
                    while ((n = peer->receive(buffer, sizeof buffer, -1)) > 0)
                        if (!peer->sendAll(QByteArray(buffer, n), 1000))
                            return;
                });
            }
        });
    }
    // The order matters: closing the listener makes accept return an invalid socket, so the accept
    // thread ends and the lists stop changing; shutting each socket down ends its echo thread's
    // blocking receive, so those threads can be joined.
    ~EchoServer()
    {
        m_listener.close();
        m_accept.join();
        for (TcpSocket& s : m_sockets)
            s.shutdown();
        for (std::thread& t : m_threads)
            t.join();
    }
    quint16 port() const { return m_listener.port(); }

private:
    TcpListener m_listener;
    std::thread m_accept;
    std::list<TcpSocket> m_sockets;
    std::list<std::thread> m_threads;
};

// One road's figures for one run; ctxPerCall and cpuPerCall stay zero for roads run without a
// relay process.
struct Result
{
    double rate = 0;
    double p50 = 0;
    double ctxPerCall = 0;
    double cpuPerCall = 0; // microseconds
};

// `clients` threads each make one connection with `open` and repeat `once` for `seconds`.
Result run(int clients, int seconds, qint64 relayPid, const std::function<std::function<bool()>()>& open)
{
    // Each client records its latencies in its own vector, so the timed loop needs no lock; the
    // vectors are merged after the join.
    std::vector<std::vector<qint64>> perClient{size_t(clients)};
    std::atomic<bool> stop{false};
    // ready waits until every client has opened its connection, go releases all of them once the
    // relay's counters are read, and done holds them until the closing counters are read. This
    // keeps connecting and closing outside the window. Each barrier counts the clients plus this
    // thread.
    std::barrier ready(clients + 1), go(clients + 1), done(clients + 1);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            // open runs on the client's own thread, before the window, so every client gets its
            // own connection.
            std::function<bool()> once = open();
            ready.arrive_and_wait();
            go.arrive_and_wait();
            auto& nanos = perClient[size_t(c)];
            nanos.reserve(100000);
            while (!stop.load(std::memory_order_relaxed)) {
                QElapsedTimer t;
                t.start();
                // A failed call ends this client's loop, and its time is not recorded, so failures
                // show up only as a lower rate.
                if (!once())
                    break;
                nanos.push_back(t.nsecsElapsed());
            }
            done.arrive_and_wait();
        });
    ready.arrive_and_wait();
    // relayPid 0 marks the ping-pong and direct roads; their counters stay zero.
    const qint64 ctx0 = relayPid ? nv::bench::contextSwitches(relayPid) : 0;
    const double cpu0 = relayPid ? double(nv::bench::cpuMicroseconds(relayPid)) : 0;
    QElapsedTimer window;
    window.start();
    go.arrive_and_wait();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    // The window is closed at stop, so calls still under way at that moment count as calls but add
    // no time.
    const double elapsed = double(window.nsecsElapsed()) / 1e9;
    const qint64 ctx1 = relayPid ? nv::bench::contextSwitches(relayPid) : 0;
    const double cpu1 = relayPid ? double(nv::bench::cpuMicroseconds(relayPid)) : 0;
    done.arrive_and_wait();
    for (auto& t : threads)
        t.join();
    std::vector<qint64> all;
    for (auto& v : perClient)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    Result r;
    r.rate = double(all.size()) / elapsed;
    // The median is the element at size/2 of the sorted nanoseconds, divided by 1000 for
    // microseconds; 5 calls give index 2, and 4 calls also give index 2, the upper middle.
    r.p50 = all.empty() ? 0 : double(all[all.size() / 2]) / 1000.0;
    r.ctxPerCall = all.empty() ? 0 : double(ctx1 - ctx0) / double(all.size());
    r.cpuPerCall = all.empty() ? 0 : (cpu1 - cpu0) / double(all.size());
    return r;
}

// Takes the vector by value, so sorting leaves the caller's order alone; it gives the upper middle
// for even sizes and zero when empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 3, rounds = 3;
    QList<int> counts{1, 15, 32};
    QString before;
    const QStringList args = app.arguments();
    // Arguments are read in pairs from the first one on. A flag in the last position has no value
    // and is ignored, and any unknown flag consumes the argument after it. --clients replaces the
    // default list, and an item that is not a number becomes 0.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds")
            seconds = args[i + 1].toInt();
        else if (args[i] == "--rounds")
            rounds = args[i + 1].toInt();
        else if (args[i] == "--before")
            before = args[i + 1];
        else if (args[i] == "--clients") {
            counts.clear();
            for (const QString& c : args[i + 1].split(','))
                counts.append(c.toInt());
        }
    }
    // Seconds or rounds that are zero, negative or not numbers print the usage line instead of
    // running.
    if (args.contains("--help") || seconds <= 0 || rounds <= 0) {
        std::printf("relay_cost [--seconds 3] [--rounds 3] [--clients 1,15,32] [--before DIR]\n");
        return 0;
    }

    // The temporary folder is the programs' folder for this process and, through the environment,
    // for the relay processes started later; it is removed when dir goes out of scope.
    QTemporaryDir dir;
    nv::setAppDirForTesting(dir.path());
    qputenv("NVSOFT_APPDIR", QDir(dir.path()).absolutePath().toLocal8Bit());
    ObjectServer server;
    ClassInfo info;
    info.clsid = kClsid;
    info.className = QStringLiteral("Adder");
    info.create = [] { return std::make_shared<nv::bench::BenchAdder>(); };
    server.addClass(std::make_shared<ClassFactory>(info));
    QString error;
    ObjectServer::Options options;
    // With handOff set, the server has a hand-off path, which is written to the registry below.
    options.handOff = true;
    if (!server.listen(options, &error)) {
        std::fprintf(stderr, "object server: %s\n", qPrintable(error));
        return 1;
    }
    // Under the class's key go the Sockets flag, the server's hand-off path and its endpoint, all
    // written before any relay starts.
    IniRegistryStore registry;
    registry.setValue(QStringLiteral("CLSID\\") + kClsid, QStringLiteral("Sockets"), QStringLiteral("1"));
    registry.setValue(QStringLiteral("CLSID\\") + kClsid, QStringLiteral("Handoff"), server.handOffPath());
    registry.setValue(QStringLiteral("CLSID\\") + kClsid, QStringLiteral("Endpoint"), server.endpoint());
    EchoServer echo;

    struct Relay
    {
        QString name;
        QString program;
        QStringList options;
        // QProcess can be neither copied nor moved, so the pointer is what lets Relay live in a
        // vector that grows.
        std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        quint16 port = 0;
    };
    std::vector<Relay> relays;
    relays.push_back(Relay{QStringLiteral("relay"), QStringLiteral(NV_SOCKET_PROGRAM), {"--hand-off", "0"}});
    relays.push_back(Relay{QStringLiteral("hand-off"), QStringLiteral(NV_SOCKET_PROGRAM), {}});
    if (!before.isEmpty())
        relays.push_back(Relay{QStringLiteral("relay before"), QDir(before).filePath("NvSocket"), {}});
    // Each relay is started afresh for every run: a process's threads stay where the scheduler first
    // put them, and on a shared machine one placement can differ from the next by a factor of two.
    auto startRelay = [&](Relay& relay) {
        if (relay.process->state() != QProcess::NotRunning) {
            relay.process->terminate();
            relay.process->waitForFinished(3000);
        }
        relay.port = 0;
        const QString program = relay.program;
        relay.process->start(
            program, QStringList{"--port", "0", "--address", "127.0.0.1", "--max-new-per-address", "0"} +
                         relay.options);
        const QRegularExpression listening(QStringLiteral("127\\.0\\.0\\.1:(\\d+)"));
        QElapsedTimer timer;
        timer.start();
        QString out;
        while (relay.port == 0 && timer.elapsed() < 10000 && relay.process->state() != QProcess::NotRunning) {
            relay.process->waitForReadyRead(100);
            out += QString::fromLocal8Bit(relay.process->readAllStandardOutput());
            if (const auto m = listening.match(out); m.hasMatch())
                relay.port = quint16(m.captured(1).toUInt());
        }
        if (relay.port == 0) {
            std::fprintf(stderr, "%s (%s) did not start\n", qPrintable(relay.name), qPrintable(program));
            std::exit(1);
        }
    };

    // Gives a factory per port. Each use of the factory connects a new client to the class and
    // returns a call of Add with an increasing first argument and 1. The counter sits in a
    // shared_ptr so the copied std::function keeps one count.
    auto callThrough = [&](quint16 port) {
        return [port]() -> std::function<bool()> {
            auto connection = std::make_shared<ClientConnection>();
            connection->connect(QStringLiteral("127.0.0.1"), port, kClsid, QString());
            auto i = std::make_shared<int>(0);
            return [connection, i] {
                return connection->call(QStringLiteral("Add"), {(*i)++, 1}).succeeded();
            };
        };
    };
    auto pingPong = [&]() -> std::function<bool()> {
        QString e;
        auto socket = std::make_shared<TcpSocket>(
            TcpSocket::connectTo(QStringLiteral("127.0.0.1"), echo.port(), 1000, &e));
        // One 40-byte payload in a FrameDecoder frame, sent and echoed back whole on each call.
        const QByteArray frame = FrameDecoder::frame(QByteArray(40, 'x'));
        return [socket, frame] {
            if (!socket->sendAll(frame, 1000))
                return false;
            char buffer[256];
            qsizetype got = 0;
            // TCP may return the echo in pieces, so this reads until as many bytes as were sent
            // have come back; a closed socket, or nothing within 1 s, fails the call.
            while (got < frame.size()) {
                const qsizetype n = socket->receive(buffer, sizeof buffer, 1000);
                if (n <= 0)
                    return false;
                got += n;
            }
            return true;
        };
    };

    std::map<std::pair<QString, int>, std::vector<Result>> results;
    for (int round = 0; round < rounds; ++round)
        for (const int clients : counts) {
            std::printf("round %d/%d, %d clients\n", round + 1, rounds, clients);
            std::fflush(stdout);
            // Within a round and client count, ping-pong and direct run first and then every
            // relay, so all roads of a round share its conditions.
            results[{"ping-pong", clients}].push_back(run(clients, seconds, 0, pingPong));
            results[{"direct", clients}].push_back(run(clients, seconds, 0, callThrough(server.port())));
            // The relays take turns going first.
            for (size_t k = 0; k < relays.size(); ++k) {
                // The first relay rotates with the round: with two relays, round 0 runs relay then
                // hand-off, and round 1 runs hand-off then relay.
                Relay& relay = relays[(k + size_t(round)) % relays.size()];
                startRelay(relay);
                results[{relay.name, clients}].push_back(
                    run(clients, seconds, relay.process->processId(), callThrough(relay.port)));
            }
        }

    std::printf("\n'Add' call, %d s runs, %d interleaved rounds, medians\n", seconds, rounds);
    for (const int clients : counts) {
        std::printf("\n%d clients\n", clients);
        std::vector<QString> roads{"ping-pong", "direct"};
        for (const Relay& relay : relays)
            roads.push_back(relay.name);
        for (const QString& road : roads) {
            const auto& rs = results[{road, clients}];
            std::vector<double> rate, p50, ctx, cpu, added;
            for (size_t i = 0; i < rs.size(); ++i) {
                rate.push_back(rs[i].rate);
                p50.push_back(rs[i].p50);
                ctx.push_back(rs[i].ctxPerCall);
                cpu.push_back(rs[i].cpuPerCall);
                // The cost is taken per round: the road's p50 minus that round's direct p50,
                // divided by that round's ping-pong p50. For example, 60 us relayed, 40 us direct
                // and 20 us ping-pong give 1.0 round trips. The median of these ratios is printed,
                // and only for the relay roads.
                added.push_back((rs[i].p50 - results[{"direct", clients}][i].p50) /
                                results[{"ping-pong", clients}][i].p50);
            }
            std::printf("  %-13s %9.0f calls/s  p50 %7.1f us", qPrintable(road), median(rate), median(p50));
            if (road != "ping-pong" && road != "direct")
                std::printf("  added %.2f round trips  ctx/call %.2f  cpu/call %.1f us", median(added),
                            median(ctx), median(cpu));
            std::printf("\n");
        }
    }
    // Each relay gets up to 3 s to end after terminate before the object server stops.
    for (Relay& relay : relays) {
        relay.process->terminate();
        relay.process->waitForFinished(3000);
    }
    server.stop();
    return 0;
}
