// The wait of a thread for answers; see ChannelWait.h.
#include "comserver/ChannelWait.h"

#include "comserver/Channel.h"

#include <vector>

namespace nv::com {

namespace {

// The server connections this thread reads in its sleep while it waits, outermost first.
thread_local std::vector<Channel*> t_readsInWait;

} // namespace

// The connections a waiting thread reads in its sleep (ReadingRole (6)): the one whose request it runs,
// and the one whose answer it awaits when that one's home thread idles. Taken for the wait's scope.
class ChannelWait::ReadingInWait
{
public:
    ReadingInWait(Channel* running, Channel* answering)
    {
        const std::size_t before = t_readsInWait.size();
        if (running && running->m_role.startReadingInWait()) {
            m_running = running;
            t_readsInWait.push_back(running);
        }
        if (answering && answering != running && answering->m_role.takeFromIdleHome()) {
            m_taken = answering->shared_from_this();
            t_readsInWait.push_back(answering);
        }
        m_pushed = t_readsInWait.size() - before;
    }
    ~ReadingInWait()
    {
        t_readsInWait.resize(t_readsInWait.size() - m_pushed);
        if (m_taken)
            m_taken->m_role.giveBackToHome();
        if (m_running)
            m_running->m_role.endReadingInWait();
    }
    ReadingInWait(const ReadingInWait&) = delete;
    ReadingInWait& operator=(const ReadingInWait&) = delete;
    bool readsRunning() const { return m_running != nullptr; }
    // The connection whose answer is awaited, when its role was taken for the wait.
    Channel* taken() const { return m_taken.get(); }

private:
    Channel* m_running = nullptr;
    std::shared_ptr<Channel> m_taken;
    std::size_t m_pushed = 0;
};

bool ChannelWait::waitFor(const std::function<bool()>& done, int timeoutMs, Channel* reader,
                          Channel* answering)
{
    const ReadingInWait reading(ReadingRole::runningHere(), answering);
    // A request's connection this thread cannot go on reading is read by the pump meanwhile.
    if (!reading.readsRunning())
        ReadingRole::beforeBlocking();
    const auto deadline = ThreadWake::Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const std::shared_ptr<ThreadWake> wake = ThreadWake::current();
    ThreadWake::Waiting waiting(wake);
    std::vector<int> ready;
    std::vector<int> alsoOn;
    for (;;) {
        // Read before looking (ThreadWake.h (1)): whatever changes after this wakes the sleep below.
        const std::uint64_t seen = wake->sequence();
        if (done())
            return true;
        bool ran = false;
        for (const auto& channel : wake->homeConnections()) {
            if (channel->runOneWhileWaiting()) {
                ran = true;
                break;
            }
        }
        if (ran)
            continue;
        if (reader && reader->m_role.take()) {
            const ReadStep step =
                reader->m_frames.readSome(timeoutMs < 0 ? -1 : ThreadWake::msLeft(deadline));
            reader->m_role.release();
            if (step != ReadStep::TimedOut)
                continue;
        }
        // By position: reading may run requests whose own waits add entries past ours and take them
        // off again, which may move the vector but leaves our entries as they were.
        const std::size_t reads = t_readsInWait.size();
        // Whole frames already read come before the sleep: no new byte would wake it for them.
        for (std::size_t i = 0; i < reads; ++i)
            ran = t_readsInWait[i]->m_frames.readIfReady({}) || ran;
        if (ran)
            continue;
        // The one answer awaited, read where it arrives: blocking in that read costs one system call,
        // a sleep and then a read two. Only while nothing else can need this thread before the tick:
        // it reads no other peer's connection in this wait but its own home connections, none of
        // those has a frame half read (its time limit), and none has a call awaited (a peer
        // answering one may call back and need this thread).
        if (Channel* const taken = reading.taken();
            taken && (timeoutMs < 0 || ThreadWake::msLeft(deadline) >= Channel::AnswerTickMs) &&
            taken->m_frames.canReceiveAnswer()) {
            bool quiet = true;
            for (std::size_t i = 0; i < reads && quiet; ++i) {
                Channel* const other = t_readsInWait[i];
                if (other == taken)
                    continue;
                // Another connection whose answer an outer wait of ours awaits would go unread: its
                // peer's requests too, and its home thread is idle.
                ThreadWake::Clock::time_point frameLimit;
                bool framePending = false;
                other->m_frames.limitSleep(&frameLimit, &framePending);
                quiet = other->m_homeThread == std::this_thread::get_id() && !framePending;
            }
            if (quiet) {
                for (const auto& channel : wake->homeConnections())
                    quiet = quiet && !channel->awaitsReply();
            }
            if (quiet) {
                const ReadStep step = taken->m_frames.receiveAnswer();
                if (step == ReadStep::TimedOut && timeoutMs >= 0 && ThreadWake::Clock::now() >= deadline)
                    return done();
                continue;
            }
        }
        ThreadWake::Clock::time_point until = deadline;
        bool limited = timeoutMs >= 0;
        alsoOn.clear();
        for (std::size_t i = 0; i < reads; ++i) {
            t_readsInWait[i]->m_frames.limitSleep(&until, &limited);
            // Its socket, unless a sleep watches it already: ours looks at it for the wait's short span.
            if (t_readsInWait[i]->m_role.threadHoldsUnwatched())
                alsoOn.push_back(t_readsInWait[i]->m_socket.fd());
        }
        const bool woken = wake->sleep(seen, limited ? &until : nullptr, &ready, alsoOn);
        for (std::size_t i = 0; i < reads; ++i)
            t_readsInWait[i]->m_frames.readIfReady(ready);
        if (!woken && timeoutMs >= 0 && ThreadWake::Clock::now() >= deadline)
            return done();
    }
}

} // namespace nv::com
