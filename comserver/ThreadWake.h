// The wake-up of one thread of the call layer, and the connections whose requests that thread runs
// (its home connections). A thread that waits for answers (a call, a batch of calls) sleeps on its own
// ThreadWake; whatever it waits for wakes it: a reply for one of its calls on any connection, a
// request arriving on one of its home connections, a connection closing. So a waiting thread keeps
// answering its own peers' requests without polling, whichever connection it waits on.
//
// Invariants:
//   (1) a producer changes what the waiter looks at first, then calls wake(); the waiter reads
//       sequence() before it looks, and sleeps only while the sequence is unchanged: no lost wake-up;
//   (2) no other lock is held while this one is: callers take a connection's lock or this one, never
//       both at once;
//   (3) while waiting() is above zero the thread itself runs its home connections' requests, so those
//       connections do not call their idle notifier; when the last wait ends, Waiting's destructor
//       hands requests still queued to the notifiers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nv::com {

class Channel;

class ThreadWake
{
public:
    using Clock = std::chrono::steady_clock;

    // The calling thread's wake-up.
    static std::shared_ptr<ThreadWake> current();
    // The wake-up of a thread given by id (made when the thread has none yet).
    static std::shared_ptr<ThreadWake> of(std::thread::id thread);

    void addHomeConnection(const std::weak_ptr<Channel>& channel);
    // The home connections still alive.
    std::vector<std::shared_ptr<Channel>> homeConnections();

    // Producer side: bumps the sequence and wakes the thread; true when it is waiting (3).
    bool wake();

    // Waiter side.
    std::uint64_t sequence();
    // Sleeps until the sequence differs from `seen` or the deadline passes (false then).
    bool sleep(std::uint64_t seen, const Clock::time_point* deadline);

    // Marks the thread as waiting for its scope (3).
    class Waiting
    {
    public:
        explicit Waiting(std::shared_ptr<ThreadWake> wake);
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        std::shared_ptr<ThreadWake> m_wake;
    };

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_sequence = 0;
    int m_waiting = 0;
    std::vector<std::weak_ptr<Channel>> m_home;
};

} // namespace nv::com
