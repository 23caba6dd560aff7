// The connections of a listening program, each served on a thread of its own, under a cap on how
// many run at once. Finished connections are reaped when the next one is started; closeAll() closes
// every connection and waits for their threads, after which nothing more is started. The object
// server and NvSocket both serve their peers this way.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace nv::com {

class ConnectionThreads
{
public:
    enum class StartResult
    {
        Started,
        Full,
        Closed
    };

    ConnectionThreads() = default;
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    void setLimit(int maxConnections);
    // Runs `serve` on a new thread unless the cap is reached or closeAll() has been called.
    // `close` must make `serve` return soon; it is called by closeAll(), from another thread.
    StartResult start(std::function<void()> serve, std::function<void()> close);
    // Connections whose thread is still serving.
    int activeCount() const;
    void closeAll();

private:
    struct Entry
    {
        std::function<void()> close;
        std::thread thread;
        bool finished = false;
    };

    void reapFinished(); // with m_mutex held

    mutable std::mutex m_mutex;
    std::list<Entry> m_entries;
    int m_limit = 0;
    bool m_closed = false;
};

} // namespace nv::com
