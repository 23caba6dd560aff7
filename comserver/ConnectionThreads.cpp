// Thread-per-connection bookkeeping shared by the object server and the relay; see ConnectionThreads.h.
#include "comserver/ConnectionThreads.h"

#include <vector>

namespace nv::com {

ConnectionThreads::~ConnectionThreads()
{
    closeAll();
}

void ConnectionThreads::setLimit(int maxConnections)
{
    std::lock_guard lock(m_mutex);
    m_limit = maxConnections;
}

ConnectionThreads::StartResult ConnectionThreads::start(std::function<void()> serve,
                                                        std::function<void()> close)
{
    std::lock_guard lock(m_mutex);
    // Once closed, closeAll() owns the list: it joins the threads without holding the lock.
    if (m_closed)
        return StartResult::Closed;
    reapFinished();
    if (static_cast<int>(m_entries.size()) >= m_limit)
        return StartResult::Full;
    Entry& entry = m_entries.emplace_back();
    entry.close = std::move(close);
    entry.thread = std::thread([this, &entry, serve = std::move(serve)] {
        serve();
        std::lock_guard done(m_mutex);
        entry.finished = true;
    });
    return StartResult::Started;
}

void ConnectionThreads::reapFinished()
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->finished) {
            it->thread.join();
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

int ConnectionThreads::activeCount() const
{
    std::lock_guard lock(m_mutex);
    int active = 0;
    for (const Entry& e : m_entries)
        if (!e.finished)
            ++active;
    return active;
}

void ConnectionThreads::closeAll()
{
    std::vector<std::function<void()>> closers;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        for (const Entry& e : m_entries)
            closers.push_back(e.close);
    }
    // Closed outside the lock: a serving thread takes the lock last, when it finishes.
    for (const auto& close : closers)
        close();
    for (Entry& e : m_entries)
        if (e.thread.joinable())
            e.thread.join();
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

} // namespace nv::com
