// Per-thread wake-up of the call layer; see ThreadWake.h.
#include "comserver/ThreadWake.h"

#include "comserver/Channel.h"

#include <unordered_map>

namespace nv::com {

namespace {

std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<std::thread::id, std::weak_ptr<ThreadWake>>& registry()
{
    static std::unordered_map<std::thread::id, std::weak_ptr<ThreadWake>> map;
    return map;
}

// Holds the thread's wake-up while the thread lives, and forgets it when the thread ends, so a later
// thread that gets the same id starts afresh.
struct ThreadSlot
{
    std::shared_ptr<ThreadWake> wake;
    ~ThreadSlot()
    {
        std::lock_guard lock(registryMutex());
        auto it = registry().find(std::this_thread::get_id());
        if (it != registry().end() && it->second.lock() == wake)
            registry().erase(it);
    }
};

} // namespace

std::shared_ptr<ThreadWake> ThreadWake::of(std::thread::id thread)
{
    std::lock_guard lock(registryMutex());
    auto& map = registry();
    auto it = map.find(thread);
    if (it != map.end()) {
        if (auto existing = it->second.lock())
            return existing;
    }
    for (auto i = map.begin(); i != map.end();)
        i = i->second.expired() ? map.erase(i) : std::next(i);
    auto made = std::make_shared<ThreadWake>();
    map[thread] = made;
    return made;
}

std::shared_ptr<ThreadWake> ThreadWake::current()
{
    thread_local ThreadSlot slot;
    if (!slot.wake)
        slot.wake = of(std::this_thread::get_id());
    return slot.wake;
}

void ThreadWake::addHomeConnection(const std::weak_ptr<Channel>& channel)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_home, [](const std::weak_ptr<Channel>& c) { return c.expired(); });
    m_home.push_back(channel);
}

std::vector<std::shared_ptr<Channel>> ThreadWake::homeConnections()
{
    std::vector<std::shared_ptr<Channel>> alive;
    std::lock_guard lock(m_mutex);
    alive.reserve(m_home.size());
    for (const auto& weak : m_home)
        if (auto channel = weak.lock())
            alive.push_back(std::move(channel));
    return alive;
}

bool ThreadWake::wake()
{
    std::lock_guard lock(m_mutex);
    ++m_sequence;
    m_changed.notify_all();
    return m_waiting > 0;
}

std::uint64_t ThreadWake::sequence()
{
    std::lock_guard lock(m_mutex);
    return m_sequence;
}

bool ThreadWake::sleep(std::uint64_t seen, const Clock::time_point* deadline)
{
    std::unique_lock lock(m_mutex);
    auto changed = [&] { return m_sequence != seen; };
    if (!deadline) {
        m_changed.wait(lock, changed);
        return true;
    }
    return m_changed.wait_until(lock, *deadline, changed);
}

ThreadWake::Waiting::Waiting(std::shared_ptr<ThreadWake> wake) : m_wake(std::move(wake))
{
    std::lock_guard lock(m_wake->m_mutex);
    ++m_wake->m_waiting;
}

ThreadWake::Waiting::~Waiting()
{
    bool last;
    {
        std::lock_guard lock(m_wake->m_mutex);
        last = --m_wake->m_waiting == 0;
    }
    // Requests that came while we waited did not reach the notifiers (3): pass them on now.
    if (last)
        for (const auto& channel : m_wake->homeConnections())
            channel->notifyIfQueued();
}

} // namespace nv::com
