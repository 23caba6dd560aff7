// Looks every TickMs at the server connections whose home thread reads them, and lets the reader
// thread take over the reading of one whose home thread has been running a request for longer than
// LongCallMs (Channel.h (6)): a slow call then holds up nothing but the requests queued behind it, as
// when every request was handed over, and a peer that floods the connection meanwhile is still noticed.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace nv::com {

class Channel;

class LongCallWatch
{
public:
    static constexpr int LongCallMs = 50;
    static constexpr int TickMs = 25;

    // Never destroyed: its thread looks at the list until the process ends.
    static LongCallWatch& instance();

    // Watched until it ends; the first one starts the watching thread.
    void add(const std::weak_ptr<Channel>& channel);

private:
    LongCallWatch() = default;
    void run();

    std::mutex m_mutex;
    std::vector<std::weak_ptr<Channel>> m_channels;
    bool m_started = false;
};

} // namespace nv::com
