// The local connections of the clients NvSocket has handed over to their servers, one per client, held
// open until the client is gone: the server closes its end when the client's connection ends, and the
// kernel closes it when the server process dies. So the clients still count against MaxConnections and
// the per-address cap while their servers serve them, and are released at once when they go, whatever
// the reason. One thread watches all of them (epoll), however many there are.
#pragma once

#include "comserver/LocalSocket.h"

#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace nv::relay {

class HandOffWatcher
{
public:
    HandOffWatcher();
    ~HandOffWatcher();
    HandOffWatcher(const HandOffWatcher&) = delete;
    HandOffWatcher& operator=(const HandOffWatcher&) = delete;

    // Holds `local` until its server closes it, then runs `ended` (on the watcher's thread). Once
    // stop() was called, `ended` runs at once.
    void add(nv::com::LocalSocket local, std::function<void()> ended);
    // Clients held now.
    int count() const;
    // Lets go of every connection (their `ended` run here) and of the thread.
    void stop();

private:
    struct Entry
    {
        nv::com::LocalSocket local;
        std::function<void()> ended;
    };

    void run();
    void end(int fd);

    int m_epoll = -1;
    int m_wake = -1;
    mutable std::mutex m_mutex;
    std::unordered_map<int, Entry> m_entries;
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace nv::relay
