// Per-thread wake-up of the call layer; see ThreadWake.h.
#include "comserver/ThreadWake.h"

#include "comserver/Channel.h"
#include "comserver/ComLog.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <algorithm>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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

ThreadWake::ThreadWake()
{
    m_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_event;
    if (m_event < 0 || m_epoll < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_event, &event) != 0) {
        // Out of descriptors: this thread sleeps on a condition instead and watches no socket, so
        // its connections are read by their reader threads (ReadingRole::watchLocked()).
        qCWarning(lcCom).noquote() << QStringLiteral("a thread sleeps without watching its sockets: %1")
                                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (m_event >= 0)
            ::close(m_event);
        if (m_epoll >= 0)
            ::close(m_epoll);
        m_event = m_epoll = -1;
    }
}

ThreadWake::~ThreadWake()
{
    if (m_epoll >= 0)
        ::close(m_epoll);
    if (m_event >= 0)
        ::close(m_event);
}

bool ThreadWake::watch(int fd)
{
    if (m_epoll < 0) {
        errno = EMFILE;
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0 || errno == EEXIST;
}

void ThreadWake::unwatch(int fd)
{
    if (m_epoll < 0)
        return;
    // ENOENT: the descriptor was closed meanwhile, which ends the watch as well.
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
}

bool ThreadWake::wake()
{
    bool sleeping;
    bool waiting;
    {
        std::lock_guard lock(m_mutex);
        ++m_sequence;
        sleeping = m_sleeping;
        waiting = m_waiting > 0;
        if (m_epoll < 0)
            m_changed.notify_all();
    }
    // Only a thread inside epoll_wait needs the write; one that is awake sees the sequence first.
    if (sleeping) {
        const std::uint64_t one = 1;
        while (::write(m_event, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    return waiting;
}

std::uint64_t ThreadWake::sequence()
{
    std::lock_guard lock(m_mutex);
    return m_sequence;
}

bool ThreadWake::sleep(std::uint64_t seen, const Clock::time_point* deadline, std::vector<int>* ready,
                       const std::vector<int>& alsoOn)
{
    if (ready)
        ready->clear();
    if (m_epoll < 0) {
        std::unique_lock lock(m_mutex);
        const auto changed = [&] { return m_sequence != seen; };
        if (!deadline) {
            m_changed.wait(lock, changed);
            return true;
        }
        return m_changed.wait_until(lock, *deadline, changed);
    }
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_sequence != seen)
                return true;
            m_sleeping = true;
        }
        int timeoutMs = -1;
        if (deadline) {
            const auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                std::lock_guard lock(m_mutex);
                m_sleeping = false;
                return m_sequence != seen;
            }
            // Rounded up: a sleep that ends a little early would only come straight back.
            timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        bool sockets = false;
        epoll_event events[16];
        int n;
        if (alsoOn.empty()) {
            n = ::epoll_wait(m_epoll, events, 16, timeoutMs);
        } else {
            // The epoll set is readable when one of its own is: one poll() waits for all of them.
            // Kept for the thread's next sleeps: a wait sleeps once or twice per answer.
            thread_local std::vector<pollfd> fds;
            fds.assign(1, pollfd{m_epoll, POLLIN, 0});
            for (const int fd : alsoOn)
                fds.push_back({fd, POLLIN | POLLRDHUP, 0});
            n = ::poll(fds.data(), fds.size(), timeoutMs);
            if (n > 0) {
                for (std::size_t i = 0; i < alsoOn.size(); ++i) {
                    if (fds[i + 1].revents == 0)
                        continue;
                    sockets = true;
                    if (ready)
                        ready->push_back(alsoOn[i]);
                }
                n = fds[0].revents != 0 ? ::epoll_wait(m_epoll, events, 16, 0) : 0;
            }
        }
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == m_event) {
                std::uint64_t count;
                while (::read(m_event, &count, sizeof count) < 0 && errno == EINTR) {
                }
                continue;
            }
            sockets = true;
            if (ready)
                ready->push_back(events[i].data.fd);
        }
        {
            std::lock_guard lock(m_mutex);
            m_sleeping = false;
            if (sockets || m_sequence != seen)
                return true;
        }
        // An event left over from a wake() that came as an earlier sleep ended, a signal, or the
        // time: look again.
    }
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
