// Fills a pool of 15 modules with calls that hold their module, then times one more call while the
// pool is full and releases the holders. The same scenario runs straight against a server and
// through NvSocket; only the way a client connects differs.
#pragma once

#include "SleepyModule.h"
#include "comserver/ClientConnection.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace nv::test {

struct FullPoolProbe
{
    int held = 0;                         // holders that got a module and were answered True
    com::CallResult lateResult;           // the call made while all 15 were held
    std::chrono::nanoseconds lateWait{0}; // how long that call took
};

// Returns nothing when the holders did not all get a module (bounded wait); the holders are
// released and joined on every path. `late` is left connected for further calls.
inline std::optional<FullPoolProbe> ProbeFullPool(const std::function<void(com::ClientConnection&)>& connect,
                                                  com::ClientConnection& late)
{
    std::vector<std::thread> holders;
    std::atomic<int> held{0};
    const auto releaseAndJoin = [&] {
        SleepyModule::releaseHolders();
        for (auto& t : holders)
            if (t.joinable())
                t.join();
    };
    for (int i = 0; i < 15; ++i)
        holders.emplace_back([&] {
            com::ClientConnection c;
            try {
                connect(c);
            } catch (const std::exception&) {
                return; // counted as not held
            }
            if (c.call("ExecSql", {"d", "hold"}).succeeded())
                ++held;
        });
    if (!SleepyModule::waitForInside(15)) {
        releaseAndJoin();
        return std::nullopt;
    }
    FullPoolProbe probe;
    try {
        connect(late);
        const auto start = std::chrono::steady_clock::now();
        probe.lateResult = late.call("ExecSql", {"d", "0"});
        probe.lateWait = std::chrono::steady_clock::now() - start;
    } catch (...) {
        releaseAndJoin();
        throw;
    }
    releaseAndJoin();
    probe.held = held.load();
    return probe;
}

} // namespace nv::test
