// The wake-up of one thread of the call layer, and the connections whose requests that thread runs
// (its home connections). A thread that waits for answers (a call, a batch of calls) sleeps on its own
// ThreadWake; whatever it waits for wakes it: a reply for one of its calls on any connection, a
// request arriving on one of its home connections, a connection closing. So a waiting thread keeps
// answering its own peers' requests without polling, whichever connection it waits on.
//
// The thread also sleeps on the sockets it reads (watch()): a server connection's home thread, idle
// or waiting inside a request, is woken by its peer's bytes and by a wake() alike, so it reads its
// own connection while it waits instead of handing the reading to another thread and back, and a
// thread that waits for the answer of another connection's peer can read that connection itself
// (Channel.h (6)). Each hand-over between threads is a wake-up, and those cost more than the work of
// a message.
//
// Invariants:
//   (1) a producer changes what the waiter looks at first, then calls wake(); the waiter reads
//       sequence() before it looks, and sleeps only while the sequence is unchanged: no lost wake-up;
//   (2) no other lock is held while this one is: callers take a connection's lock or this one, never
//       both at once;
//   (3) while waiting() is above zero the thread itself runs its home connections' requests, so those
//       connections do not call their idle notifier; when the last wait ends, Waiting's destructor
//       hands requests still queued to the notifiers;
//   (4) a socket is watched by at most one thread at a time, the one that reads it (the channel keeps
//       the books under its own lock); watch() and unwatch() may be called from any thread, also
//       while the thread sleeps, without waking it.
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
    // What a wait until `deadline` has left, in whole milliseconds; 0 once it has passed.
    static int msLeft(const Clock::time_point& deadline)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>(left);
    }
    // The wake-up of a thread given by id (made when the thread has none yet).
    static std::shared_ptr<ThreadWake> of(std::thread::id thread);

    ThreadWake();
    ~ThreadWake();
    ThreadWake(const ThreadWake&) = delete;
    ThreadWake& operator=(const ThreadWake&) = delete;

    void addHomeConnection(const std::weak_ptr<Channel>& channel);
    // The home connections still alive.
    std::vector<std::shared_ptr<Channel>> homeConnections();

    // Producer side: bumps the sequence and wakes the thread; true when it is waiting (3).
    bool wake();

    // Waiter side.
    std::uint64_t sequence();
    // Sleeps until the sequence differs from `seen`, a watched socket has bytes (or an end) to read,
    // or the deadline passes (false then). *ready, when given, gets the watched sockets that woke it.
    // `alsoOn`: sockets watched for this sleep only (no watch() and unwatch() for a short wait).
    bool sleep(std::uint64_t seen, const Clock::time_point* deadline, std::vector<int>* ready = nullptr,
               const std::vector<int>& alsoOn = {});

    // The sockets the thread's sleep also waits on (4). False with errno set when the system refuses.
    bool watch(int fd);
    void unwatch(int fd);
    // False for a thread that got no descriptors for its sleep: it watches no socket.
    bool watchesSockets() const { return m_epoll >= 0; }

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
    std::condition_variable m_changed; // the sleep of a thread that got no descriptors
    std::uint64_t m_sequence = 0;
    int m_waiting = 0;
    bool m_sleeping = false; // in epoll_wait: a wake() must write to the event descriptor
    int m_event = -1;        // eventfd written by wake()
    int m_epoll = -1;        // the event descriptor and the watched sockets
    std::vector<std::weak_ptr<Channel>> m_home;
};

} // namespace nv::com
