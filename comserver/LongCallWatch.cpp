// The watch over long calls on server connections; see LongCallWatch.h.
#include "comserver/LongCallWatch.h"

#include "comserver/Channel.h"

#include <chrono>
#include <thread>

namespace nv::com {

LongCallWatch& LongCallWatch::instance()
{
    // Allocated and never deleted, so the detached thread that captures `this` never outlives the
    // object, even while the process exits.
    static LongCallWatch* watch = new LongCallWatch();
    return *watch;
}

void LongCallWatch::add(const std::weak_ptr<Channel>& channel)
{
    std::lock_guard lock(m_mutex);
    // Ended connections are pruned only here, on each add; run() only skips them.
    std::erase_if(m_channels, [](const std::weak_ptr<Channel>& c) { return c.expired(); });
    m_channels.push_back(channel);
    if (!m_started) {
        m_started = true;
        // m_started is set under the lock, so only one watching thread is ever started.
        std::thread([this] { run(); }).detach();
    }
}

void LongCallWatch::run()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(TickMs));
        std::vector<std::shared_ptr<Channel>> alive;
        {
            // Strong references are taken under the lock and checked after it is released, so
            // add() waits only for the copy and no channel is destroyed mid-check.
            std::lock_guard lock(m_mutex);
            for (const auto& weak : m_channels)
                if (auto channel = weak.lock())
                    alive.push_back(std::move(channel));
        }
        // Each channel is checked once per 25 ms tick against the 50 ms limit.
        for (const auto& channel : alive)
            channel->handToPumpIfRunningLonger(LongCallMs);
    }
}

} // namespace nv::com
