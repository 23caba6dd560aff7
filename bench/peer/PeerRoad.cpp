// The road's side of the side-by-side benchmark (bench/peer/run). Starts NvSocket and NvsoftDataServer
// in a temporary programs' folder on the embedded engine, with a database "Shop" holding the goods
// table of 1,000 rows that the other systems get too, prints "ready", then answers lines on standard
// input:
//     run <clients> <seconds>
// connects that many clients through the relay, runs "select name, price from goods where id = k"
// (k cycling through the keys) as fast as each client can for the given time, and prints one line:
//     result calls=<n> seconds=<s> p50_us=<x> p99_us=<y> failed=<n> ctx_server=<n> ctx_relay=<n>
//     ctx_client=<n> cpu_server_us=<n> cpu_relay_us=<n>
// where ctx_* are the context switches (voluntary and involuntary, every thread) and cpu_* the
// processor time each process used while the clients were calling; the clients are connected before
// and closed after that window.
// "quit" (or the end of the input) stops both programs.
#include "bench/support/BenchRoad.h"
#include "bench/support/ProcStats.h"
#include "comserver/ClientConnection.h"
#include "dataserver/ServerBuild.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace nv;

namespace {

const QString kPassword = QStringLiteral("bench");
const int kGoods = 1000;

bool makeDatabase(const QString& file)
{
    return bench::makeGoodsDatabase(file, kGoods, false);
}

void runClients(quint16 port, int clients, int seconds, qint64 serverPid, qint64 relayPid)
{
    const dataserver::ServerBuild& b = dataserver::dataServerBuild();
    std::vector<std::vector<qint64>> perClient{size_t(clients)};
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::barrier connected(clients + 1);
    std::barrier started(clients + 1);
    std::barrier finished(clients + 1);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            com::ClientConnection connection;
            try {
                connection.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId);
            } catch (...) {
                ++failures;
            }
            connected.arrive_and_wait();
            started.arrive_and_wait();
            int k = c * 37;
            auto& nanos = perClient[size_t(c)];
            nanos.reserve(200000);
            while (!stop.load(std::memory_order_relaxed) && connection.isConnected()) {
                QElapsedTimer t;
                t.start();
                const com::CallResult r = connection.call(
                    "GetLargeData",
                    {QString("Shop/" + kPassword),
                     QStringLiteral("select name, price from goods where id = %1").arg(k++ % kGoods), -1});
                if (!r.succeeded())
                    ++failures;
                nanos.push_back(t.nsecsElapsed());
            }
            finished.arrive_and_wait();
        });
    connected.arrive_and_wait();
    const qint64 server0 = nv::bench::contextSwitches(serverPid),
                 relay0 = nv::bench::contextSwitches(relayPid),
                 client0 = nv::bench::contextSwitches(QCoreApplication::applicationPid());
    const qint64 serverCpu0 = nv::bench::cpuMicroseconds(serverPid),
                 relayCpu0 = nv::bench::cpuMicroseconds(relayPid);
    QElapsedTimer window;
    window.start();
    started.arrive_and_wait();
    QThread::msleep(ulong(seconds) * 1000);
    stop = true;
    const double elapsed = double(window.nsecsElapsed()) / 1e9;
    // Taken as the last calls end, before any client thread or connection goes away.
    std::vector<qint64> all;
    const qint64 server1 = nv::bench::contextSwitches(serverPid),
                 relay1 = nv::bench::contextSwitches(relayPid),
                 client1 = nv::bench::contextSwitches(QCoreApplication::applicationPid());
    const qint64 serverCpu1 = nv::bench::cpuMicroseconds(serverPid),
                 relayCpu1 = nv::bench::cpuMicroseconds(relayPid);
    finished.arrive_and_wait();
    for (auto& t : threads)
        t.join();
    for (auto& v : perClient)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    const auto pct = [&](int p) {
        return all.empty() ? 0.0
                           : double(all[std::min(all.size() - 1, all.size() * size_t(p) / 100)]) / 1000.0;
    };
    std::printf(
        "result calls=%zu seconds=%.3f p50_us=%.1f p99_us=%.1f failed=%d ctx_server=%lld ctx_relay=%lld "
        "ctx_client=%lld cpu_server_us=%lld cpu_relay_us=%lld\n",
        all.size(), elapsed, pct(50), pct(99), failures.load(), server1 - server0, relay1 - relay0,
        client1 - client0, serverCpu1 - serverCpu0, relayCpu1 - relayCpu0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::BenchRoad road(QStringLiteral("nv-peer"));
    const QString appDir = road.appDir();
    // The programs built with this driver, or those of another build (bench/peer/run --programs), to
    // measure an older road against a newer one in the same run.
    const QString built = qEnvironmentVariableIsEmpty("NVSOFT_PEER_PROGRAMS")
                              ? QStringLiteral(NV_BUILD_APPDIR) + "/"
                              : qEnvironmentVariable("NVSOFT_PEER_PROGRAMS") + "/";
    if (!road.install(built, kPassword)) {
        std::fprintf(stderr, "%s\n", qPrintable(road.why()));
        return 1;
    }
    makeDatabase(appDir + "Data/Master.db");
    makeDatabase(appDir + "Data/Shop.db");

    // Every run connects its clients afresh, more than the default cap of new connections allows.
    if (!road.start({QStringLiteral("--max-new-per-address"), QStringLiteral("0")})) {
        std::fprintf(stderr, "%s\n", qPrintable(road.why()));
        return 1;
    }
    const quint16 port = road.port();
    const qint64 serverPid = road.server().processId();
    const qint64 relayPid = road.relay().processId();
    std::printf("ready\n");
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        int clients = 0, seconds = 0;
        if (std::sscanf(line.c_str(), "run %d %d", &clients, &seconds) == 2 && clients > 0 && seconds > 0)
            runClients(port, clients, seconds, serverPid, relayPid);
        else if (line == "quit")
            break;
        else {
            std::printf("error unknown command\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
