// The module pool: growth on demand, reuse, the limit, waiting and time-out, and that an instance is
// handed back on every path. Many concurrent callers on the default size: PoolRoadTest (road "Pool").
#include "dataserver/ModulePool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using nv::dataserver::ModulePool;
using nv::dataserver::PoolError;
using nv::dataserver::PoolLimits;
using nv::dataserver::PoolTexts;

namespace {

// Each instance carries its own serial and call count, so a test can tell whether the pool handed
// back an instance it already had or made a new one.
struct Module
{
    int serial = 0;
    std::atomic<int> calls{0};
};

struct Fixture
{
    explicit Fixture(int max = 3, std::chrono::milliseconds timeout = 200ms)
        : pool([this] { return make(); }, PoolLimits{max, timeout}, PoolTexts{"busy", "cannot lock"})
    {
    }
    // Factory handed to the pool: it throws once after failNext is set, clearing the flag, and
    // otherwise numbers instances from 1 by the created count.
    std::unique_ptr<Module> make()
    {
        if (failNext.exchange(false))
            throw std::runtime_error("factory failed");
        auto m = std::make_unique<Module>();
        m->serial = ++created;
        return m;
    }
    std::atomic<int> created{0};
    std::atomic<bool> failNext{false};
    // Declared after created and failNext, so those members are already initialized when the pool
    // is built around make().
    ModulePool<Module> pool;
};

// Returns the PoolError message of a failed acquire, or an empty string when a lease was obtained
// and dropped at once.
QString errorOf(ModulePool<Module>& pool)
{
    try {
        auto lease = pool.acquire();
    } catch (const PoolError& e) {
        return e.message();
    }
    return QString();
}

} // namespace

TEST(ModulePool, GrowsOnDemandAndReusesAFreeInstance)
{
    Fixture f;
    {
        auto lease = f.pool.acquire();
        EXPECT_EQ(lease->serial, 1);
    }
    {
        auto lease = f.pool.acquire();
        // The first lease was handed back when its block closed, so instance 1 is free; the second
        // acquire finds none free and grows the pool to 2.
        EXPECT_EQ(lease->serial, 1) << "a free instance is reused, not a new one made";
        auto second = f.pool.acquire();
        EXPECT_EQ(second->serial, 2);
    }
    EXPECT_EQ(f.pool.instanceCount(), 2);
    EXPECT_EQ(f.pool.heldCount(), 0);
}

TEST(ModulePool, FullPoolTimesOutWithTheLockFailureTextAfterWaiting)
{
    Fixture f(2, 150ms);
    auto a = f.pool.acquire();
    auto b = f.pool.acquire();
    const auto start = std::chrono::steady_clock::now();
    // Both instances are held and the limit is 2, so this call waits the full 150 ms and then
    // fails.
    EXPECT_EQ(errorOf(f.pool), "cannot lock");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(f.pool.instanceCount(), 2);
    EXPECT_EQ(f.pool.heldCount(), 2) << "a failed call holds nothing";
}

TEST(ModulePool, WaitingCallTakesAnInstanceFreedWithinTheTimeout)
{
    Fixture f(1, 20000ms);
    // Held through a pointer so the other thread can drop the lease, and hand its instance back,
    // with reset().
    auto held = std::make_unique<ModulePool<Module>::Lease>(f.pool.acquire());
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        held.reset();
    });
    const auto start = std::chrono::steady_clock::now();
    auto lease = f.pool.acquire();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10000ms) << "woken by the release, not the timeout";
    EXPECT_EQ(lease->serial, 1);
    releaser.join();
}

TEST(ModulePool, InstanceIsHandedBackWhenTheCallThrows)
{
    Fixture f(1, 100ms);
    // Each lease is destroyed during unwinding before the catch, so the single instance is free
    // for the next pass.
    for (int i = 0; i < 5; ++i) {
        try {
            auto lease = f.pool.acquire();
            lease->calls++;
            throw std::runtime_error("operation failed");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_EQ(f.pool.heldCount(), 0);
    auto lease = f.pool.acquire();
    EXPECT_EQ(lease->calls.load(), 5);
}

TEST(ModulePool, FactoryFailureReachesTheCallerAndFreesTheSlot)
{
    Fixture f(1, 100ms);
    // The factory throws before ++created, so the retry below still gets serial 1.
    f.failNext = true;
    EXPECT_THROW(f.pool.acquire(), std::runtime_error);
    EXPECT_EQ(f.pool.instanceCount(), 0);
    auto lease = f.pool.acquire();
    EXPECT_EQ(lease->serial, 1);
}

TEST(ModulePool, MovedLeaseIsReturnedOnce)
{
    Fixture f(2);
    auto a = f.pool.acquire();
    auto b = std::move(a);
    EXPECT_FALSE(a);
    a = f.pool.acquire();
    // Move-assigning onto b hands back b's old instance; only the one b now holds stays counted.
    b = std::move(a); // gives b's instance back
    EXPECT_EQ(f.pool.heldCount(), 1);
    b.release();
    // A second release on the same lease must not lower the held count again.
    b.release();
    EXPECT_EQ(f.pool.heldCount(), 0);
}

TEST(ModulePool, ClosingWakesWaitersWithTheBusyText)
{
    Fixture f(1, 20000ms);
    auto held = f.pool.acquire();
    QString message;
    std::thread waiter([&] { message = errorOf(f.pool); });
    // Gives the waiter time to block on the held instance before the pool is closed.
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    f.pool.close();
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10000ms) << "woken by closing, not the timeout";
    EXPECT_EQ(message, "busy");
}
