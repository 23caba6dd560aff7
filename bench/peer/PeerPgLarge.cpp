// The PostgreSQL side of bench/peer/run's large-result row: a client written on libpq that, like the
// road's client, asks for the whole goods table ("select * from goods", 1,000 rows) and turns every
// value into the caller's own (the key with atoi, the name copied, the price with strtod). Run per
// measurement by bench/peer/run:
//     peer_pg_large <host> <port> <user> <database> <clients> <seconds>
// connects the clients and prints "connected"; on a line "go" on its standard input calls for the
// given time and prints
//     result calls=<n> seconds=<s> p50_us=<x> p99_us=<y> failed=<n> cpu_client_us=<n>
// where cpu_client_us is the processor time this process used while calling. Not meant to be run by
// hand.
#include "bench/support/ProcStats.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One call: the query, then every value converted; true when the 1,000 rows came.
bool callOnce(PGconn* connection, long long& checksum)
{
    PGresult* result = PQexec(connection, "select * from goods");
    const bool ok =
        PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1000 && PQnfields(result) == 3;
    if (ok) {
        std::string name;
        for (int r = 0, rows = PQntuples(result); r < rows; ++r) {
            const int id = std::atoi(PQgetvalue(result, r, 0));
            name.assign(PQgetvalue(result, r, 1), size_t(PQgetlength(result, r, 1)));
            const double price = std::strtod(PQgetvalue(result, r, 2), nullptr);
            checksum += id + (long long)name.size() + (long long)price;
        }
    }
    PQclear(result);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: peer_pg_large host port user database clients seconds\n");
        return 2;
    }
    const std::string info =
        std::string("host=") + argv[1] + " port=" + argv[2] + " user=" + argv[3] + " dbname=" + argv[4];
    const int clients = std::atoi(argv[5]);
    const int seconds = std::atoi(argv[6]);
    std::vector<PGconn*> connections;
    for (int c = 0; c < clients; ++c) {
        PGconn* connection = PQconnectdb(info.c_str());
        if (PQstatus(connection) != CONNECTION_OK) {
            std::fprintf(stderr, "peer_pg_large: %s\n", PQerrorMessage(connection));
            return 1;
        }
        connections.push_back(connection);
    }
    std::printf("connected\n");
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line) || line != "go")
        return 1;

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<long long> checksum{0};
    std::vector<std::vector<long long>> nanos(static_cast<size_t>(clients));
    std::barrier started(clients + 1);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            long long sum = 0;
            auto& mine = nanos[size_t(c)];
            mine.reserve(100000);
            started.arrive_and_wait();
            while (!stop.load(std::memory_order_relaxed)) {
                const auto t0 = std::chrono::steady_clock::now();
                if (!callOnce(connections[size_t(c)], sum))
                    ++failures;
                mine.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - t0)
                                   .count());
            }
            checksum += sum;
        });
    const qint64 cpu0 = nv::bench::cpuMicroseconds(getpid());
    const auto window = std::chrono::steady_clock::now();
    started.arrive_and_wait();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - window).count();
    const qint64 cpu1 = nv::bench::cpuMicroseconds(getpid());
    std::vector<long long> all;
    for (auto& v : nanos)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    const auto pct = [&](int p) {
        return all.empty() ? 0.0
                           : double(all[std::min(all.size() - 1, all.size() * size_t(p) / 100)]) / 1000.0;
    };
    std::printf("result calls=%zu seconds=%.3f p50_us=%.1f p99_us=%.1f failed=%d cpu_client_us=%lld\n",
                all.size(), elapsed, pct(50), pct(99), failures.load(), (long long)(cpu1 - cpu0));
    std::fflush(stdout);
    for (PGconn* connection : connections)
        PQfinish(connection);
    return checksum.load() == 0 ? 1 : 0;
}
