// Who reads a channel's socket; see ReadingRole.h.
#include "comserver/ReadingRole.h"

#include "comserver/Channel.h"
#include "comserver/ComLog.h"

#include <algorithm>
#include <cstring>

namespace nv::com {

namespace {

// The channel whose reading role this thread holds while it runs a request it read (HomeReads).
thread_local Channel* t_running = nullptr;
// The channel whose reader thread this is.
thread_local const Channel* t_pumpOf = nullptr;

} // namespace

void ReadingRole::startLocked()
{
    if (m_mode == ReadMode::Pump)
        m_holder = Holder::Pump;
}

void ReadingRole::pumpLoop()
{
    t_pumpOf = &m_channel;
    for (;;) {
        {
            std::unique_lock lock(m_channel.m_mutex);
            m_pumpCv.wait(lock, [this] { return m_channel.m_closed || m_holder == Holder::Pump; });
            if (m_channel.m_closed) {
                // Closed by another thread while the reading was ours: let go of what was read.
                if (m_holder == Holder::Pump) {
                    lock.unlock();
                    m_channel.m_frames.discard();
                }
                return;
            }
        }
        while (m_channel.m_frames.readSome(-1) != ReadStep::Stopped && !pumpYields()) {
        }
    }
}

void ReadingRole::closedLocked()
{
    unwatchLocked();
    m_pumpCv.notify_all();
}

bool ReadingRole::holdsLocked() const
{
    if (m_holder == Holder::Pump)
        return t_pumpOf == &m_channel;
    return m_holder == Holder::Thread && m_holderThread == std::this_thread::get_id();
}

bool ReadingRole::threadHolds() const
{
    std::lock_guard lock(m_channel.m_mutex);
    return !m_channel.m_closed && threadHoldsLocked();
}

bool ReadingRole::threadHoldsUnwatched() const
{
    std::lock_guard lock(m_channel.m_mutex);
    return !m_channel.m_closed && threadHoldsLocked() && !m_watchedBy;
}

bool ReadingRole::mayHoldBackLocked() const
{
    return t_pumpOf == &m_channel || m_holderRunning;
}

bool ReadingRole::pumpYields()
{
    std::shared_ptr<ThreadWake> next;
    {
        std::lock_guard lock(m_channel.m_mutex);
        if (m_channel.m_closed || m_holder != Holder::Pump)
            return true;
        switch (m_mode) {
        case ReadMode::Pump:
            return false;
        case ReadMode::HomeReads:
            if (!m_homeWantsRole || m_homeBusy > 0)
                return false;
            m_holder = Holder::Thread;
            m_holderThread = m_channel.m_homeThread;
            m_holderRunning = false;
            m_homeWantsRole = false;
            watchLocked(m_channel.m_home);
            next = m_channel.m_home;
            break;
        case ReadMode::CallerReads:
            if (m_pinPump)
                return false;
            bool batch = false;
            m_channel.m_pendings.forEachAwaitedLocked([&](const PendingReplies::Pending& pending) {
                if (!pending.reads) {
                    batch = true;
                    return false;
                }
                next = pending.wake;
                return true;
            });
            if (batch)
                return false; // a waiter that does not read (a batch) still needs the pump
            m_holder = Holder::None;
            break;
        }
    }
    if (next)
        next->wake();
    return true;
}

void ReadingRole::handToPumpLocked()
{
    m_holder = Holder::Pump;
    unwatchLocked();
    m_pumpCv.notify_one();
}

void ReadingRole::handToPumpIfRunning()
{
    std::lock_guard lock(m_channel.m_mutex);
    if (m_holder == Holder::Thread && m_holderRunning)
        handToPumpLocked();
}

void ReadingRole::beforeBlocking()
{
    if (t_running)
        t_running->m_role.handToPumpIfRunning();
}

Channel* ReadingRole::runningHere()
{
    return t_running;
}

void ReadingRole::handToPumpIfRunningLonger(int ms)
{
    const std::int64_t since = m_runningSince.load(std::memory_order_relaxed);
    if (since == 0)
        return;
    const std::int64_t now = ThreadWake::Clock::now().time_since_epoch().count();
    if (now - since <
        std::chrono::duration_cast<ThreadWake::Clock::duration>(std::chrono::milliseconds(ms)).count())
        return;
    std::lock_guard lock(m_channel.m_mutex);
    // A home thread that reads on while it waits needs no stand-in.
    if (m_holder == Holder::Thread && m_holderRunning && m_holderPolls == 0)
        handToPumpLocked();
}

void ReadingRole::handToPumpIfQueueFull()
{
    std::lock_guard lock(m_channel.m_mutex);
    // Requests read while the home thread is inside one wait in the queue; once it is full the pump
    // holds the rest back (3a).
    if (!m_channel.m_closed && m_holderRunning && holdsLocked() && m_channel.m_queue.fullLocked() &&
        !m_channel.m_pendings.awaitingLocked())
        handToPumpLocked();
}

void ReadingRole::watchLocked(const std::shared_ptr<ThreadWake>& by)
{
    if (m_mode != ReadMode::HomeReads || m_watchedBy == by)
        return;
    unwatchLocked();
    if (m_channel.m_closed)
        return;
    if (!by->watch(m_channel.m_socket.fd())) {
        // Without the watch the holder would sleep through the peer's bytes: the pump reads instead.
        qCWarning(lcCom).noquote() << QStringLiteral("cannot watch the connection to %1: %2; its reader "
                                                     "thread reads it")
                                          .arg(m_channel.m_peer,
                                               QString::fromLocal8Bit(std::strerror(errno)));
        handToPumpLocked();
        return;
    }
    m_watchedBy = by;
}

void ReadingRole::unwatchLocked()
{
    if (!m_watchedBy)
        return;
    m_watchedBy->unwatch(m_channel.m_socket.fd());
    m_watchedBy.reset();
}

bool ReadingRole::startReadingInWait()
{
    std::lock_guard lock(m_channel.m_mutex);
    if (m_mode != ReadMode::HomeReads || m_channel.m_closed || m_holder != Holder::Thread ||
        !m_holderRunning || !holdsLocked())
        return false;
    if (m_channel.m_queue.fullLocked() && !m_channel.m_pendings.awaitingLocked()) {
        handToPumpLocked();
        return false;
    }
    watchLocked(ThreadWake::current());
    if (m_holder != Holder::Thread)
        return false; // the watch failed: the pump has it
    ++m_holderPolls;
    return true;
}

void ReadingRole::endReadingInWait()
{
    std::lock_guard lock(m_channel.m_mutex);
    --m_holderPolls;
}

bool ReadingRole::takeFromIdleHome()
{
    std::lock_guard lock(m_channel.m_mutex);
    const std::thread::id me = std::this_thread::get_id();
    if (m_mode != ReadMode::HomeReads || m_channel.m_closed || !m_homeIdle || m_channel.m_homeThread == me ||
        m_holder != Holder::Thread || m_holderThread != m_channel.m_homeThread ||
        !ThreadWake::current()->watchesSockets())
        return false;
    // The home thread sleeps on the socket and has read nothing it has not finished with; moving the
    // watch to our sleep does not wake it, and if it wakes anyway it finds the role gone.
    m_holderThread = me;
    m_holderRunning = false;
    // Our sleeps look at the socket themselves for the wait's short span (threadHoldsUnwatched()).
    unwatchLocked();
    return true;
}

void ReadingRole::giveBackToHome()
{
    bool unfinished = false;
    {
        std::lock_guard lock(m_channel.m_mutex);
        if (m_holder != Holder::Thread || m_holderThread != std::this_thread::get_id())
            return;
        if (m_channel.m_closed) {
            unwatchLocked();
            m_holder = Holder::None;
        } else if (m_homeBusy > 0) {
            // The home thread runs a request it did not read (one we queued): it does not read now.
            handToPumpLocked();
        } else {
            m_holderThread = m_channel.m_homeThread;
            m_holderRunning = false;
            watchLocked(m_channel.m_home);
            unfinished = m_channel.m_frames.midFrame();
        }
    }
    // Its sleep was timed without the frame we began: let it look again.
    if (unfinished)
        m_channel.m_home->wake();
}

bool ReadingRole::take()
{
    std::lock_guard lock(m_channel.m_mutex);
    if (m_channel.m_closed || m_holder != Holder::None)
        return false;
    m_holder = Holder::Thread;
    m_holderThread = std::this_thread::get_id();
    m_holderRunning = false;
    return true;
}

void ReadingRole::release()
{
    std::shared_ptr<ThreadWake> next;
    {
        std::lock_guard lock(m_channel.m_mutex);
        if (!holdsLocked() || m_holder != Holder::Thread)
            return;
        m_holder = Holder::None;
        const std::shared_ptr<ThreadWake> mine = ThreadWake::current();
        bool needPump = m_pinPump;
        if (!needPump) {
            m_channel.m_pendings.forEachAwaitedLocked([&](const PendingReplies::Pending& pending) {
                if (pending.wake == mine)
                    return true;
                if (!pending.reads) {
                    needPump = true;
                    return false;
                }
                if (!next)
                    next = pending.wake;
                return true;
            });
        }
        if (needPump) {
            next.reset();
            m_holder = Holder::Pump;
            m_pumpCv.notify_one();
        }
    }
    if (next)
        next->wake();
}

void ReadingRole::callPostedLocked(bool reads)
{
    m_peerCalled = true;
    // Someone must read the answer: a home thread busy with a request it read cannot, unless it is the
    // caller, which reads on while it waits.
    if (m_holder == Holder::Thread && m_holderRunning &&
        !(m_holderThread == std::this_thread::get_id() && t_running == &m_channel)) {
        handToPumpLocked();
    } else if (!reads && m_holder == Holder::None && m_mode == ReadMode::CallerReads) {
        m_holder = Holder::Pump;
        m_pumpCv.notify_one();
    }
}

void ReadingRole::pinPumpLocked()
{
    if (m_mode == ReadMode::CallerReads && !m_pinPump) {
        m_pinPump = true;
        if (m_holder == Holder::None) {
            m_holder = Holder::Pump;
            m_pumpCv.notify_one();
        }
    }
}

ReadingRole::Running::Running(ReadingRole& role) : m_role(role)
{
    // A home thread that holds the reading role while it runs a request (one it read, or one the pump
    // queued before yielding) is marked, so that a wait inside the request hands the reading to the
    // pump.
    {
        std::lock_guard lock(m_role.m_channel.m_mutex);
        ++m_role.m_homeBusy; // the pump does not yield to a home thread inside a request
        m_holding = m_role.threadHoldsLocked();
        if (m_holding) {
            m_wasRunning = m_role.m_holderRunning; // nested inside a wait of an outer request of ours
            m_role.m_holderRunning = true;
        }
    }
    m_outer = m_holding ? std::exchange(t_running, &m_role.m_channel) : t_running;
    if (m_holding)
        m_role.m_runningSince.store(ThreadWake::Clock::now().time_since_epoch().count(),
                                    std::memory_order_relaxed);
}

ReadingRole::Running::~Running()
{
    if (m_holding)
        m_role.m_runningSince.store(0, std::memory_order_relaxed);
    t_running = m_outer;
    std::lock_guard lock(m_role.m_channel.m_mutex);
    --m_role.m_homeBusy;
    if (m_holding && m_role.threadHoldsLocked())
        m_role.m_holderRunning = m_wasRunning;
}

bool ReadingRole::serveHome(int timeoutMs)
{
    const auto deadline = ThreadWake::Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const std::shared_ptr<ThreadWake> wake = ThreadWake::current();
    ThreadWake::Waiting waiting(wake);
    std::vector<int> ready;
    bool holding = false;
    for (;;) {
        const std::uint64_t seen = wake->sequence();
        if (m_channel.runOneIncoming())
            return true;
        bool blocking;
        {
            std::lock_guard lock(m_channel.m_mutex);
            if (m_channel.m_closed) {
                m_homeWantsRole = false;
                holding = holdsLocked();
                break;
            }
            if (m_holder == Holder::None) {
                m_holder = Holder::Thread;
                m_holderThread = std::this_thread::get_id();
                m_holderRunning = false;
            }
            holding = threadHoldsLocked();
            blocking = holding && !m_peerCalled;
            if (holding && !blocking)
                watchLocked(wake);
            m_homeWantsRole = !holding;
        }
        const int before = m_channel.m_requests.ranInline();
        if (blocking) {
            // Nobody has waited for this peer's answers: no other thread will want the reading, and
            // the socket alone can wake us (a close shuts it down). One call to receive() is cheaper
            // than a sleep and then a read.
            const ReadStep step =
                m_channel.m_frames.readSome(timeoutMs < 0 ? -1 : ThreadWake::msLeft(deadline));
            if (m_channel.m_requests.ranInline() != before || step == ReadStep::TimedOut)
                return true;
            continue;
        }
        // Frames a thread that read for us left complete in the decoder come first.
        if (holding && m_channel.m_frames.midFrame()) {
            bool routed = false;
            const bool reading = m_channel.m_frames.routeBuffered(&routed);
            if (m_channel.m_requests.ranInline() != before)
                return true;
            if (routed || !reading)
                continue;
        }
        ThreadWake::Clock::time_point until = deadline;
        bool limited = timeoutMs >= 0;
        if (holding)
            m_channel.m_frames.limitSleep(&until, &limited);
        {
            std::lock_guard lock(m_channel.m_mutex);
            // Asleep, on the socket whenever the role is ours, with nothing half read: a thread
            // waiting for our peer's answer may take the reading meanwhile, and give it back while we
            // still sleep.
            m_homeIdle = true;
        }
        const bool woken = wake->sleep(seen, limited ? &until : nullptr, &ready);
        {
            std::lock_guard lock(m_channel.m_mutex);
            m_homeIdle = false;
            holding = threadHoldsLocked();
        }
        if (holding) {
            const bool readable =
                std::find(ready.begin(), ready.end(), m_channel.m_socket.fd()) != ready.end();
            if (readable || (m_channel.m_frames.midFrame() && !woken)) {
                m_channel.m_frames.readSome(0);
                if (m_channel.m_requests.ranInline() != before)
                    return true;
            }
        }
        if (!woken && timeoutMs >= 0 && ThreadWake::Clock::now() >= deadline) {
            std::lock_guard lock(m_channel.m_mutex);
            m_homeWantsRole = false;
            return !m_channel.m_closed;
        }
    }
    // Closed by another thread (the frame budget dropped us to make room, a stop) while we held the
    // reading: nobody reads again, so what the decoder holds, up to a frame's worth, goes now rather
    // than with the channel.
    if (holding)
        m_channel.m_frames.discard();
    return m_channel.runOneIncoming();
}

} // namespace nv::com
