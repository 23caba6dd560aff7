// The watcher of handed-over clients; see HandOffWatcher.h.
#include "socketserver/HandOffWatcher.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nv::relay {

HandOffWatcher::HandOffWatcher()
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    // The eventfd sits in the same epoll set, so stop() can wake run() out of its unbounded wait.
    event.data.fd = m_wake;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
    // The thread starts last, because run() waits on both descriptors at once.
    m_thread = std::thread([this] { run(); });
}

HandOffWatcher::~HandOffWatcher()
{
    // stop() joins the thread before the descriptors below are closed.
    stop();
    ::close(m_epoll);
    ::close(m_wake);
}

void HandOffWatcher::add(nv::com::LocalSocket local, std::function<void()> ended)
{
    {
        std::lock_guard lock(m_mutex);
        // After stop(), or when registration fails, the socket is not stored, and `ended` runs
        // below outside the lock.
        if (!m_stopped) {
            const int fd = local.fd();
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.fd = fd;
            if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0) {
                // Keyed by descriptor, which run() gets back in event.data.fd.
                m_entries.emplace(fd, Entry{std::move(local), std::move(ended)});
                return;
            }
        }
    }
    if (ended)
        ended();
}

int HandOffWatcher::count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

void HandOffWatcher::run()
{
    epoll_event events[64];
    for (;;) {
        // A timeout of -1 means no limit. EINTR retries, and any other error ends the thread.
        const int n = ::epoll_wait(m_epoll, events, 64, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            // A wake event ends the loop at once; stop() then ends every remaining entry itself.
            if (fd == m_wake)
                return;
            // The server sends nothing on it; whatever comes is read away, and the end is the news.
            char buffer[256];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            // An entry ends on an orderly close (0), a hard error or a hang-up flag; EAGAIN keeps
            // it.
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR) ||
                (events[i].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)))
                end(fd);
        }
    }
}

void HandOffWatcher::end(int fd)
{
    Entry entry;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(fd);
        if (it == m_entries.end())
            return;
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        // The entry leaves the map under the lock, but its callback runs after the lock is
        // released, so `ended` may call add() or count() without deadlocking.
        entry = std::move(it->second);
        m_entries.erase(it);
    }
    entry.local.close();
    if (entry.ended)
        entry.ended();
}

void HandOffWatcher::stop()
{
    std::unordered_map<int, Entry> entries;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
        const std::uint64_t one = 1;
        // Setting m_stopped under the lock makes every later add() run its callback at once.
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }
    // After the join, run() can no longer call end() while the remaining entries are taken.
    if (m_thread.joinable())
        m_thread.join();
    {
        std::lock_guard lock(m_mutex);
        entries.swap(m_entries);
    }
    // Callbacks run on the caller's thread, outside the lock.
    for (auto& [fd, entry] : entries) {
        entry.local.close();
        if (entry.ended)
            entry.ended();
    }
}

} // namespace nv::relay
