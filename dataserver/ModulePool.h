// A pool of worker module instances shared by every client of a server process. Each call borrows one
// instance for its duration through a Lease, which hands it back on every path (normal return or
// exception), so an instance is never lost and the count of held instances never leaks. The pool
// grows on demand up to its limit and never shrinks: instances hold no state between calls. A call
// that finds every instance busy waits up to the pool's timeout for one to come back, then fails with
// the lock-failure text; a pool that is shutting down answers with the busy text.
//
// Limits and texts are injected so tests can use a short timeout and a small pool.
#pragma once

#include "comserver/Channel.h"
#include "dataserver/PoolError.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace nv::dataserver {

struct PoolLimits
{
    int maxCount = 15;
    std::chrono::milliseconds timeout{5000};
};

struct PoolTexts
{
    QString busy;        // the pool cannot be waited on (it is shutting down)
    QString lockFailure; // no instance came free within the timeout
};

template <class Module> class ModulePool
{
public:
    using Factory = std::function<std::unique_ptr<Module>()>;

    // A borrowed instance. Move-only; giving it back happens in the destructor.
    class Lease
    {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept
            : m_pool(std::exchange(other.m_pool, nullptr)), m_module(other.m_module), m_index(other.m_index)
        {
        }
        Lease& operator=(Lease&& other) noexcept
        {
            if (this != &other) {
                release();
                m_pool = std::exchange(other.m_pool, nullptr);
                m_module = other.m_module;
                m_index = other.m_index;
            }
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { release(); }

        Module& operator*() const { return *m_module; }
        Module* operator->() const { return m_module; }
        explicit operator bool() const { return m_pool != nullptr; }
        // Position of the instance in the pool, in creation order.
        int index() const { return static_cast<int>(m_index); }

        void release()
        {
            if (m_pool)
                std::exchange(m_pool, nullptr)->giveBack(m_index);
        }

    private:
        friend class ModulePool;
        Lease(ModulePool* pool, Module* module, std::size_t index)
            : m_pool(pool), m_module(module), m_index(index)
        {
        }
        ModulePool* m_pool = nullptr;
        Module* m_module = nullptr;
        std::size_t m_index = 0;
    };

    ModulePool(Factory factory, PoolLimits limits, PoolTexts texts)
        : m_factory(std::move(factory)), m_limits(limits), m_texts(std::move(texts))
    {
    }
    ModulePool(const ModulePool&) = delete;
    ModulePool& operator=(const ModulePool&) = delete;

    // Every lease must be gone before the pool is destroyed.
    ~ModulePool() = default;

    // Borrows an instance: the first free one in creation order, else a new one while the pool is below
    // its limit, else waits up to the timeout for one to come back. Throws PoolError on time-out or
    // shut-down; a failure of the factory passes on to the caller and frees its reserved slot.
    Lease acquire()
    {
        std::unique_lock lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + m_limits.timeout;
        const auto available = [this] { return m_closed || freeIndex() >= 0 || canGrow(); };
        if (!available()) {
            // A server thread that read this call off its connection lets the connection's reader
            // thread read while it waits here (lock order: no connection lock under ours).
            lock.unlock();
            nv::com::Channel::beforeBlocking();
            lock.lock();
        }
        if (!m_cv.wait_until(lock, deadline, available))
            throw PoolError(m_texts.lockFailure);
        if (m_closed)
            throw PoolError(m_texts.busy);
        if (const int index = freeIndex(); index >= 0)
            return holdLocked(static_cast<std::size_t>(index));

        ++m_creating; // reserve the slot, then create outside the lock so other calls go on
        lock.unlock();
        std::unique_ptr<Module> module;
        try {
            module = m_factory();
        } catch (...) {
            lock.lock();
            --m_creating;
            m_cv.notify_one();
            throw;
        }
        lock.lock();
        --m_creating;
        if (!module) {
            m_cv.notify_one();
            throw PoolError(m_texts.lockFailure);
        }
        m_entries.push_back(Entry{std::move(module), false});
        return holdLocked(m_entries.size() - 1);
    }

    // Wakes every waiting call (they fail with the busy text) and refuses further calls.
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_cv.notify_all();
    }

    int instanceCount() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_entries.size());
    }
    int heldCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    // The most instances held at once since the pool was made.
    int peakHeld() const
    {
        std::lock_guard lock(m_mutex);
        return m_peakHeld;
    }
    const PoolLimits& limits() const { return m_limits; }

private:
    struct Entry
    {
        std::unique_ptr<Module> module;
        bool held = false;
    };

    int freeIndex() const
    {
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (!m_entries[i].held)
                return static_cast<int>(i);
        return -1;
    }
    bool canGrow() const { return static_cast<int>(m_entries.size()) + m_creating < m_limits.maxCount; }

    Lease holdLocked(std::size_t index)
    {
        m_entries[index].held = true;
        ++m_held;
        m_peakHeld = std::max(m_peakHeld, m_held);
        return Lease(this, m_entries[index].module.get(), index);
    }

    void giveBack(std::size_t index)
    {
        {
            std::lock_guard lock(m_mutex);
            if (index >= m_entries.size() || !m_entries[index].held)
                return;
            m_entries[index].held = false;
            --m_held;
        }
        m_cv.notify_one();
    }

    Factory m_factory;
    const PoolLimits m_limits;
    const PoolTexts m_texts;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    // Entries are only appended and each owns its instance, so a lease's module pointer stays valid
    // while other calls add instances.
    std::vector<Entry> m_entries;
    int m_creating = 0;
    int m_held = 0;
    int m_peakHeld = 0;
    bool m_closed = false;
};

} // namespace nv::dataserver
