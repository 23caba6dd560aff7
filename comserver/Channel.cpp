// A connection of the call layer; see Channel.h for the threading rules.
#include "comserver/Channel.h"

#include "comserver/CallContext.h"
#include "comserver/ComLog.h"
#include "comserver/DispatchTable.h"
#include "comserver/FrameMemory.h"
#include "foundation/core/Variant.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <sys/epoll.h>

namespace nv::com {

namespace {

// The channel whose reading role this thread holds while it runs a request it read (HomeReads).
thread_local Channel* t_running = nullptr;
// The channel whose reader thread this is.
thread_local const Channel* t_pumpOf = nullptr;

// The requests this thread is running, innermost first: a call made from inside one names it on the
// wire (Message::within), so that the peer, waiting for our answer, runs the call at once (Channel.h (1)).
struct RunningRequest
{
    const Channel* channel;
    std::uint32_t id;
    const RunningRequest* outer;
};
thread_local const RunningRequest* t_request = nullptr;
// Requests this thread runs nested inside its waits (Channel.h (1)).
thread_local int t_nested = 0;
// The server connections this thread reads in its sleep while it waits, outermost first (Channel.h (6)).
thread_local std::vector<Channel*> t_readsInWait;

// Bytes waiting to be sent to all peers of the process: outboxes and what their writers are writing (3).
std::atomic<qint64> g_unsentBytes{0};

// The channels of the process, among which one that must make room in the unsent budget looks for the
// peer for which the most waits (3). Never destroyed: channels may end while the process exits.
struct ChannelList
{
    static ChannelList& instance()
    {
        static ChannelList* list = new ChannelList();
        return *list;
    }
    std::mutex mutex;
    std::vector<Channel*> channels;
};

int msLeft(const ThreadWake::Clock::time_point& deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ThreadWake::Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Looks every LongCallTickMs at the server connections whose home thread reads them, and lets the
// reader thread take over the reading of one whose home thread has been running a request for longer
// than LongCallMs: a slow call then holds up nothing but the requests queued behind it, as when every
// request was handed over, and a peer that floods the connection meanwhile is still noticed.
struct LongCallWatch
{
    static constexpr int LongCallMs = 50;
    static constexpr int LongCallTickMs = 25;

    // Never destroyed: its thread looks at the list until the process ends.
    static LongCallWatch& instance()
    {
        static LongCallWatch* watch = new LongCallWatch();
        return *watch;
    }

    void add(const std::weak_ptr<Channel>& channel)
    {
        std::lock_guard lock(mutex);
        std::erase_if(channels, [](const std::weak_ptr<Channel>& c) { return c.expired(); });
        channels.push_back(channel);
        if (!started) {
            started = true;
            std::thread([this] { run(); }).detach();
        }
    }

    void run()
    {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(LongCallTickMs));
            std::vector<std::shared_ptr<Channel>> alive;
            {
                std::lock_guard lock(mutex);
                for (const auto& weak : channels)
                    if (auto channel = weak.lock())
                        alive.push_back(std::move(channel));
            }
            for (const auto& channel : alive)
                channel->handToPumpIfRunningLonger(LongCallMs);
        }
    }

    std::mutex mutex;
    std::vector<std::weak_ptr<Channel>> channels;
    bool started = false;
};

} // namespace

qint64 Channel::unsentBytes()
{
    return g_unsentBytes.load();
}

std::shared_ptr<Channel> Channel::make(TcpSocket socket, const Options& options)
{
    return std::shared_ptr<Channel>(new Channel(std::move(socket), options));
}

Channel::Channel(TcpSocket socket, const Options& options)
    : m_socket(std::move(socket)), m_options(options), m_peer(m_socket.peerText()),
      m_homeThread(std::this_thread::get_id()), m_decoder(options.maxFrameBytes, options.frameBudget),
      m_readBuffer(64 * 1024, Qt::Uninitialized)
{
    ChannelList& list = ChannelList::instance();
    std::lock_guard lock(list.mutex);
    list.channels.push_back(this);
}

Channel::~Channel()
{
    {
        ChannelList& list = ChannelList::instance();
        std::lock_guard lock(list.mutex);
        std::erase(list.channels, this);
    }
    close(QStringLiteral("connection released"));
    // The reader and the writer hold a reference until their last step, so one of them may be the
    // thread destroying us.
    for (std::thread* worker : {&m_reader, &m_flusher}) {
        if (!worker->joinable())
            continue;
        if (worker->get_id() == std::this_thread::get_id())
            worker->detach();
        else
            worker->join();
    }
    releaseObjects();
}

void Channel::setCreateHandler(CreateHandler handler)
{
    m_createHandler = std::move(handler);
}

void Channel::setRelayHandler(RelayHandler handler)
{
    m_relayHandler = std::move(handler);
}

void Channel::setHomeThread(std::thread::id thread)
{
    m_homeThread = thread;
}

void Channel::setReadMode(ReadMode mode)
{
    m_mode = mode;
}

void Channel::setIncomingNotifier(std::function<void()> notifier)
{
    std::lock_guard lock(m_notifierMutex);
    m_notifier = std::move(notifier);
}

void Channel::setClosedHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_notifierMutex);
    m_closedHandler = std::move(handler);
}

void Channel::prime(const QByteArray& bytes)
{
    m_decoder.append(bytes);
}

void Channel::start()
{
    // The budget may drop this connection from another connection's reader to make room for its
    // frame: a weak pointer, since this one may be ending by then.
    m_decoder.setDroppedHandler([weak = weak_from_this()] {
        if (const std::shared_ptr<Channel> self = weak.lock())
            self->closeFor(CloseCause::FrameOverBudget,
                           QStringLiteral("%1 held the most of the budget for unfinished frames when another "
                                          "peer's frame needed room")
                               .arg(self->m_peer));
    });
    m_home = ThreadWake::of(m_homeThread);
    m_home->addHomeConnection(weak_from_this());
    {
        std::lock_guard lock(m_mutex);
        if (m_mode == ReadMode::Pump)
            m_holder = Holder::Pump;
    }
    if (m_mode == ReadMode::HomeReads)
        LongCallWatch::instance().add(weak_from_this());
    m_reader = std::thread([self = shared_from_this()] { self->readLoop(); });
}

void Channel::readLoop()
{
    t_pumpOf = this;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_pumpCv.wait(lock, [this] { return m_closed || m_holder == Holder::Pump; });
            if (m_closed) {
                // Closed by another thread while the reading was ours: let go of what was read (6).
                if (m_holder == Holder::Pump) {
                    lock.unlock();
                    m_decoder.discard();
                }
                return;
            }
        }
        while (readSome(-1) != ReadStep::Stopped && !pumpYields()) {
        }
    }
}

bool Channel::holdsRoleLocked() const
{
    if (m_holder == Holder::Pump)
        return t_pumpOf == this;
    return m_holder == Holder::Thread && m_holderThread == std::this_thread::get_id();
}

Channel::ReadStep Channel::readSome(int timeoutMs)
{
    try {
        // Frames the previous holder read but did not route come first.
        bool routed = false;
        bool heldBack = false;
        if (!drainFrames(&routed, &heldBack))
            return ReadStep::Stopped;
        if (routed)
            return ReadStep::Progress;
        if (heldBack) {
            // The frames left in the decoder are routed before the socket is read again, also when the
            // home thread made room between our two looks and there was no wait: the peer may have
            // sent all it had, and nothing more would end the read.
            return waitForRoom() ? ReadStep::Progress : ReadStep::Stopped;
        }
        int wait = timeoutMs;
        bool frameLimit = false;
        if (m_decoder.midFrame()) {
            // Counted from the frame's first byte, not from the latest read: a peer that trickles its
            // frame byte by byte is closed all the same.
            const int left = msLeft(frameDeadline());
            if (wait < 0 || left <= wait) {
                wait = left;
                frameLimit = true;
            }
        }
        const qsizetype n = m_socket.receive(m_readBuffer.data(), m_readBuffer.size(), wait);
        if (n == TcpSocket::TimedOut) {
            if (!frameLimit)
                return ReadStep::TimedOut;
            closeFor(CloseCause::FrameUnfinished,
                     QStringLiteral("%1 did not complete a frame within %2 ms of its first byte")
                         .arg(m_peer)
                         .arg(m_options.frameTimeoutMs));
            m_decoder.discard();
            return ReadStep::Stopped;
        }
        if (n <= 0) {
            // Also how a close by another thread ends the read: the socket was shut down.
            closeFor(CloseCause::PeerClosed, n == 0 ? QStringLiteral("%1 closed the connection").arg(m_peer)
                                                    : QStringLiteral("connection to %1 failed").arg(m_peer));
            m_decoder.discard();
            return ReadStep::Stopped;
        }
        m_decoder.append(m_readBuffer.constData(), n);
        return drainFrames(&routed, &heldBack) ? ReadStep::Progress : ReadStep::Stopped;
    } catch (const std::exception& e) {
        readFailed(e);
    }
    return ReadStep::Stopped;
}

bool Channel::routeBuffered(bool* routed)
{
    bool heldBack = false;
    try {
        return drainFrames(routed, &heldBack);
    } catch (const std::exception& e) {
        readFailed(e);
    }
    return false;
}

void Channel::readFailed(const std::exception& e)
{
    if (dynamic_cast<const DecodeError*>(&e))
        closeFor(CloseCause::BadFrame,
                 QStringLiteral("%1 sent a malformed message: %2").arg(m_peer, QString::fromUtf8(e.what())));
    else
        close(QStringLiteral("reading from %1 failed: %2").arg(m_peer, QString::fromUtf8(e.what())));
    m_decoder.discard();
}

ThreadWake::Clock::time_point Channel::frameDeadline() const
{
    return m_decoder.frameStartedAt() + std::chrono::milliseconds(m_options.frameTimeoutMs);
}

bool Channel::drainFrames(bool* routed, bool* heldBack)
{
    for (;;) {
        bool admitted = true;
        {
            std::lock_guard lock(m_mutex);
            admitted = m_options.maxFrameBytesBeforeObject == 0 || m_objectExported || m_createsPending > 0;
            // A home thread that ran a request may have lost the role to the pump meanwhile (6).
            if (m_closed || !holdsRoleLocked())
                return false;
            // The rest stays in the decoder until the queue has room (3a); a home thread that reads
            // while it waits inside a request then hands the reading to the pump (readIfReady()).
            if ((t_pumpOf == this || m_holderRunning) && queueFullLocked() && !awaitingReplyLocked()) {
                *heldBack = true;
                return true;
            }
        }
        // Before admission, frames are small: a peer that has not created an object spends nothing.
        const std::uint32_t cap =
            admitted ? m_options.maxFrameBytes
                     : std::min(m_options.maxFrameBytes, m_options.maxFrameBytesBeforeObject);
        m_decoder.setMaxFrameBytes(cap);
        // The decoder forgets the length once it refuses it.
        const std::uint32_t announced = m_decoder.announcedLength();
        const FrameDecoder::Status status = m_decoder.next(m_payload);
        if (status == FrameDecoder::Status::NeedMore)
            return true;
        if (status == FrameDecoder::Status::Oversized) {
            closeFor(CloseCause::FrameTooLarge,
                     admitted ? QStringLiteral("%1 announced a frame of %2 bytes, above the limit of %3")
                                    .arg(m_peer)
                                    .arg(announced)
                                    .arg(cap)
                              : QStringLiteral("%1 announced a frame of %2 bytes before creating an object, "
                                               "above the limit of %3 until then")
                                    .arg(m_peer)
                                    .arg(announced)
                                    .arg(cap));
            return false;
        }
        if (status == FrameDecoder::Status::AboveShare) {
            closeFor(CloseCause::FrameOverBudget,
                     QStringLiteral("%1 announced a frame of %2 bytes, above the %3 bytes one connection may "
                                    "hold of the %4 bytes for unfinished frames")
                         .arg(m_peer)
                         .arg(announced)
                         .arg(m_options.frameBudget->share())
                         .arg(m_options.frameBudget->limit()));
            return false;
        }
        if (status == FrameDecoder::Status::OverBudget) {
            closeFor(CloseCause::FrameOverBudget,
                     QStringLiteral("%1's frame of %2 bytes found no room among the unfinished frames (%3 of "
                                    "%4 bytes held), and no other peer held more of them")
                         .arg(m_peer)
                         .arg(announced)
                         .arg(m_options.frameBudget->held())
                         .arg(m_options.frameBudget->limit()));
            return false;
        }
        if (status == FrameDecoder::Status::Empty) {
            closeFor(CloseCause::BadFrame, QStringLiteral("%1 sent an empty frame").arg(m_peer));
            return false;
        }
        if (status != FrameDecoder::Status::Frame)
            return false; // discarded: the channel is closed
        *routed = true;
        const qint64 frameBytes = m_payload.size();
        Message message = Message::decode(m_payload, m_options.limits);
        m_payload = QByteArray(); // not kept until the next frame
        route(std::move(message), frameBytes);
        FrameMemory::released(frameBytes);
    }
}

bool Channel::pumpYields()
{
    std::shared_ptr<ThreadWake> next;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_holder != Holder::Pump)
            return true;
        switch (m_mode) {
        case ReadMode::Pump:
            return false;
        case ReadMode::HomeReads:
            if (!m_homeWantsRole || m_homeBusy > 0)
                return false;
            m_holder = Holder::Thread;
            m_holderThread = m_homeThread;
            m_holderRunning = false;
            m_homeWantsRole = false;
            watchLocked(m_home);
            next = m_home;
            break;
        case ReadMode::CallerReads:
            if (m_pinPump)
                return false;
            for (const auto& [id, pending] : m_pending) {
                if (m_replies.count(id))
                    continue;
                if (!pending.reads)
                    return false; // a waiter that does not read (a batch) still needs the pump
                next = pending.wake;
            }
            m_holder = Holder::None;
            break;
        }
    }
    if (next)
        next->wake();
    return true;
}

void Channel::handToPumpLocked()
{
    m_holder = Holder::Pump;
    unwatchLocked();
    m_pumpCv.notify_one();
}

void Channel::handToPumpIfRunning()
{
    std::lock_guard lock(m_mutex);
    if (m_holder == Holder::Thread && m_holderRunning)
        handToPumpLocked();
}

void Channel::handToPumpIfRunningLonger(int ms)
{
    const std::int64_t since = m_runningSince.load(std::memory_order_relaxed);
    if (since == 0)
        return;
    const std::int64_t now = ThreadWake::Clock::now().time_since_epoch().count();
    if (now - since <
        std::chrono::duration_cast<ThreadWake::Clock::duration>(std::chrono::milliseconds(ms)).count())
        return;
    std::lock_guard lock(m_mutex);
    // A home thread that reads on while it waits needs no stand-in.
    if (m_holder == Holder::Thread && m_holderRunning && m_holderPolls == 0)
        handToPumpLocked();
}

void Channel::watchLocked(const std::shared_ptr<ThreadWake>& by)
{
    if (m_mode != ReadMode::HomeReads || m_watchedBy == by)
        return;
    unwatchLocked();
    if (m_closed)
        return;
    if (!by->watch(m_socket.fd())) {
        // Without the watch the holder would sleep through the peer's bytes: the pump reads instead.
        qCWarning(lcCom).noquote() << QStringLiteral("cannot watch the connection to %1: %2; its reader "
                                                     "thread reads it")
                                          .arg(m_peer, QString::fromLocal8Bit(std::strerror(errno)));
        handToPumpLocked();
        return;
    }
    m_watchedBy = by;
}

void Channel::unwatchLocked()
{
    if (!m_watchedBy)
        return;
    m_watchedBy->unwatch(m_socket.fd());
    m_watchedBy.reset();
}

bool Channel::startReadingInWait()
{
    std::lock_guard lock(m_mutex);
    if (m_mode != ReadMode::HomeReads || m_closed || m_holder != Holder::Thread || !m_holderRunning ||
        !holdsRoleLocked())
        return false;
    if (queueFullLocked() && !awaitingReplyLocked()) {
        handToPumpLocked();
        return false;
    }
    watchLocked(ThreadWake::current());
    if (m_holder != Holder::Thread)
        return false; // the watch failed: the pump has it
    ++m_holderPolls;
    return true;
}

void Channel::endReadingInWait()
{
    std::lock_guard lock(m_mutex);
    --m_holderPolls;
}

bool Channel::takeFromIdleHome()
{
    std::lock_guard lock(m_mutex);
    const std::thread::id me = std::this_thread::get_id();
    if (m_mode != ReadMode::HomeReads || m_closed || !m_homeIdle || m_homeThread == me ||
        m_holder != Holder::Thread || m_holderThread != m_homeThread ||
        !ThreadWake::current()->watchesSockets())
        return false;
    // The home thread sleeps on the socket and has read nothing it has not finished with; moving the
    // watch to our sleep does not wake it, and if it wakes anyway it finds the role gone.
    m_holderThread = me;
    m_holderRunning = false;
    // Our sleeps look at the socket themselves for the wait's short span (pollFdInWait()).
    unwatchLocked();
    return true;
}

void Channel::giveBackToHome()
{
    bool unfinished = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_holder != Holder::Thread || m_holderThread != std::this_thread::get_id())
            return;
        if (m_closed) {
            unwatchLocked();
            m_holder = Holder::None;
        } else if (m_homeBusy > 0) {
            // The home thread runs a request it did not read (one we queued): it does not read now.
            handToPumpLocked();
        } else {
            m_holderThread = m_homeThread;
            m_holderRunning = false;
            watchLocked(m_home);
            unfinished = m_decoder.midFrame();
        }
    }
    // Its sleep was timed without the frame we began: let it look again.
    if (unfinished)
        m_home->wake();
}

int Channel::pollFdInWait() const
{
    std::lock_guard lock(m_mutex);
    return !m_closed && m_holder == Holder::Thread && holdsRoleLocked() && !m_watchedBy ? m_socket.fd() : -1;
}

bool Channel::canReceiveAnswer() const
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_holder != Holder::Thread || !holdsRoleLocked() || m_watchedBy)
            return false;
    }
    // A frame begun must be complete by its own time, which a read bounded by the tick could pass.
    return m_answerTick != AnswerTick::Refused && !m_decoder.midFrame();
}

Channel::ReadStep Channel::receiveAnswer()
{
    if (m_answerTick == AnswerTick::Unset) {
        // Set once: the connection's other reads either wait in poll() with a time of their own, or
        // are the reader thread's, which looks again after a tick as after any other wake-up.
        m_answerTick = m_socket.setReceiveTimeLimit(AnswerTickMs) ? AnswerTick::Set : AnswerTick::Refused;
    }
    if (m_answerTick != AnswerTick::Set)
        return ReadStep::TimedOut;
    return readSome(-1);
}

bool Channel::awaitsReply() const
{
    std::lock_guard lock(m_mutex);
    return awaitingReplyLocked();
}

void Channel::limitSleep(ThreadWake::Clock::time_point* until, bool* limited)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || !holdsRoleLocked() || m_holder != Holder::Thread)
            return;
    }
    if (!m_decoder.midFrame())
        return;
    const auto limit = frameDeadline();
    if (!*limited || limit < *until) {
        *until = limit;
        *limited = true;
    }
}

bool Channel::readIfReady(const std::vector<int>& ready)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || !holdsRoleLocked() || m_holder != Holder::Thread)
            return false;
    }
    const bool readable = std::find(ready.begin(), ready.end(), m_socket.fd()) != ready.end();
    const bool overdue = m_decoder.midFrame() && ThreadWake::Clock::now() >= frameDeadline();
    bool routed = false;
    if (readable || overdue) {
        routed = readSome(0) != ReadStep::TimedOut;
    } else if (m_decoder.midFrame()) {
        // Frames read with the request now running, behind it in the same read.
        routeBuffered(&routed);
    }
    std::lock_guard lock(m_mutex);
    // Requests read while the home thread is inside one wait in the queue; once it is full the pump
    // holds the rest back (3a).
    if (!m_closed && m_holderRunning && holdsRoleLocked() && queueFullLocked() && !awaitingReplyLocked())
        handToPumpLocked();
    return routed;
}

// The connections a waiting thread reads in its sleep (Channel.h (6)): the one whose request it runs,
// and the one whose answer it awaits when that one's home thread idles. Taken for the wait's scope.
class Channel::ReadingInWait
{
public:
    ReadingInWait(Channel* running, Channel* answering)
    {
        const std::size_t before = t_readsInWait.size();
        if (running && running->startReadingInWait()) {
            m_running = running;
            t_readsInWait.push_back(running);
        }
        if (answering && answering != running && answering->takeFromIdleHome()) {
            m_taken = answering->shared_from_this();
            t_readsInWait.push_back(answering);
        }
        m_pushed = t_readsInWait.size() - before;
    }
    ~ReadingInWait()
    {
        t_readsInWait.resize(t_readsInWait.size() - m_pushed);
        if (m_taken)
            m_taken->giveBackToHome();
        if (m_running)
            m_running->endReadingInWait();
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

void Channel::beforeBlocking()
{
    if (t_running)
        t_running->handToPumpIfRunning();
}

bool Channel::takeReading()
{
    std::lock_guard lock(m_mutex);
    if (m_closed || m_holder != Holder::None)
        return false;
    m_holder = Holder::Thread;
    m_holderThread = std::this_thread::get_id();
    m_holderRunning = false;
    return true;
}

void Channel::releaseReading()
{
    std::shared_ptr<ThreadWake> next;
    {
        std::lock_guard lock(m_mutex);
        if (!holdsRoleLocked() || m_holder != Holder::Thread)
            return;
        m_holder = Holder::None;
        const std::shared_ptr<ThreadWake> mine = ThreadWake::current();
        bool needPump = m_pinPump;
        if (!needPump) {
            for (const auto& [id, pending] : m_pending) {
                if (m_replies.count(id) || pending.wake == mine)
                    continue;
                if (!pending.reads) {
                    needPump = true;
                    break;
                }
                if (!next)
                    next = pending.wake;
            }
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

bool Channel::waitFor(const std::function<bool()>& done, int timeoutMs, Channel* reader, Channel* answering)
{
    const ReadingInWait reading(t_running, answering);
    // A request's connection this thread cannot go on reading is read by the pump meanwhile.
    if (!reading.readsRunning())
        beforeBlocking();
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
        if (reader && reader->takeReading()) {
            const ReadStep step = reader->readSome(timeoutMs < 0 ? -1 : msLeft(deadline));
            reader->releaseReading();
            if (step != ReadStep::TimedOut)
                continue;
        }
        // By position: reading may run requests whose own waits add entries past ours and take them
        // off again, which may move the vector but leaves our entries as they were.
        const std::size_t reads = t_readsInWait.size();
        // Whole frames already read come before the sleep: no new byte would wake it for them.
        for (std::size_t i = 0; i < reads; ++i)
            ran = t_readsInWait[i]->readIfReady({}) || ran;
        if (ran)
            continue;
        // The one answer awaited, read where it arrives: blocking in that read costs one system call,
        // a sleep and then a read two. Only while nothing else can need this thread before the tick:
        // it reads no other peer's connection in this wait but its own home connections, none of
        // those has a frame half read (its time limit), and none has a call awaited (a peer
        // answering one may call back and need this thread).
        if (Channel* const taken = reading.taken();
            taken && (timeoutMs < 0 || msLeft(deadline) >= AnswerTickMs) && taken->canReceiveAnswer()) {
            bool quiet = true;
            for (std::size_t i = 0; i < reads && quiet; ++i) {
                Channel* const other = t_readsInWait[i];
                if (other == taken)
                    continue;
                // Another connection whose answer an outer wait of ours awaits would go unread: its
                // peer's requests too, and its home thread is idle.
                ThreadWake::Clock::time_point frameLimit;
                bool framePending = false;
                other->limitSleep(&frameLimit, &framePending);
                quiet = other->m_homeThread == std::this_thread::get_id() && !framePending;
            }
            if (quiet) {
                for (const auto& channel : wake->homeConnections())
                    quiet = quiet && !channel->awaitsReply();
            }
            if (quiet) {
                const ReadStep step = taken->receiveAnswer();
                if (step == ReadStep::TimedOut && timeoutMs >= 0 && ThreadWake::Clock::now() >= deadline)
                    return done();
                continue;
            }
        }
        ThreadWake::Clock::time_point until = deadline;
        bool limited = timeoutMs >= 0;
        alsoOn.clear();
        for (std::size_t i = 0; i < reads; ++i) {
            t_readsInWait[i]->limitSleep(&until, &limited);
            if (const int fd = t_readsInWait[i]->pollFdInWait(); fd >= 0)
                alsoOn.push_back(fd);
        }
        const bool woken = wake->sleep(seen, limited ? &until : nullptr, &ready, alsoOn);
        for (std::size_t i = 0; i < reads; ++i)
            t_readsInWait[i]->readIfReady(ready);
        if (!woken && timeoutMs >= 0 && ThreadWake::Clock::now() >= deadline)
            return done();
    }
}

bool Channel::serveHome(int timeoutMs)
{
    const auto deadline = ThreadWake::Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const std::shared_ptr<ThreadWake> wake = ThreadWake::current();
    ThreadWake::Waiting waiting(wake);
    std::vector<int> ready;
    bool holding = false;
    for (;;) {
        const std::uint64_t seen = wake->sequence();
        if (runOneIncoming())
            return true;
        bool blocking;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) {
                m_homeWantsRole = false;
                holding = holdsRoleLocked();
                break;
            }
            if (m_holder == Holder::None) {
                m_holder = Holder::Thread;
                m_holderThread = std::this_thread::get_id();
                m_holderRunning = false;
            }
            holding = holdsRoleLocked() && m_holder == Holder::Thread;
            blocking = holding && !m_peerCalled;
            if (holding && !blocking)
                watchLocked(wake);
            m_homeWantsRole = !holding;
        }
        const int before = m_ranInline;
        if (blocking) {
            // Nobody has waited for this peer's answers: no other thread will want the reading, and
            // the socket alone can wake us (a close shuts it down). One call to receive() is cheaper
            // than a sleep and then a read.
            const ReadStep step = readSome(timeoutMs < 0 ? -1 : msLeft(deadline));
            if (m_ranInline != before || step == ReadStep::TimedOut)
                return true;
            continue;
        }
        // Frames a thread that read for us left complete in the decoder come first.
        if (holding && m_decoder.midFrame()) {
            bool routed = false;
            const bool reading = routeBuffered(&routed);
            if (m_ranInline != before)
                return true;
            if (routed || !reading)
                continue;
        }
        ThreadWake::Clock::time_point until = deadline;
        bool limited = timeoutMs >= 0;
        if (holding)
            limitSleep(&until, &limited);
        {
            std::lock_guard lock(m_mutex);
            // Asleep, on the socket whenever the role is ours, with nothing half read: a thread
            // waiting for our peer's answer may take the reading meanwhile, and give it back while we
            // still sleep (6).
            m_homeIdle = true;
        }
        const bool woken = wake->sleep(seen, limited ? &until : nullptr, &ready);
        {
            std::lock_guard lock(m_mutex);
            m_homeIdle = false;
            holding = holdsRoleLocked() && m_holder == Holder::Thread;
        }
        if (holding) {
            const bool readable = std::find(ready.begin(), ready.end(), m_socket.fd()) != ready.end();
            if (readable || (m_decoder.midFrame() && !woken)) {
                readSome(0);
                if (m_ranInline != before)
                    return true;
            }
        }
        if (!woken && timeoutMs >= 0 && ThreadWake::Clock::now() >= deadline) {
            std::lock_guard lock(m_mutex);
            m_homeWantsRole = false;
            return !m_closed;
        }
    }
    // Closed by another thread (the frame budget dropped us to make room, a stop) while we held the
    // reading: nobody reads again, so what the decoder holds, up to a frame's worth, goes now rather
    // than with the channel.
    if (holding)
        m_decoder.discard();
    return runOneIncoming();
}

void Channel::route(Message message, qsizetype bytes)
{
    if (message.kind == Message::Kind::Reply) {
        m_repliesReceived.fetch_add(1);
        std::shared_ptr<ThreadWake> waiter;
        {
            std::lock_guard lock(m_mutex);
            // A reply nobody waits for (its call timed out) is dropped; it was counted above.
            auto pending = m_pending.find(message.id);
            if (pending == m_pending.end())
                return;
            m_replies[message.id] = std::move(message.reply);
            waiter = pending->second.wake;
        }
        waiter->wake();
        return;
    }
    if (message.kind == Message::Kind::Create) {
        std::lock_guard lock(m_mutex);
        ++m_createsPending; // until it is answered, frames behind it are admitted (Options)
    }
    if (m_mode == ReadMode::HomeReads && std::this_thread::get_id() == m_homeThread) {
        // The home thread read it and has nothing queued before it: it runs it at once (6).
        bool runNow;
        {
            std::lock_guard lock(m_mutex);
            // Not while it is inside a request: then the request waits its turn (1).
            runNow = m_incoming.empty() && holdsRoleLocked() && m_homeBusy == 0;
        }
        if (runNow) {
            ++m_ranInline;
            runRequest(message);
            return;
        }
    }
    {
        std::unique_lock lock(m_mutex);
        if (queueFullLocked()) {
            lock.unlock();
            closeFor(CloseCause::Flood,
                     QStringLiteral("%1 sent more than %2 requests (or %3 bytes of them) without waiting for "
                                    "their answers")
                         .arg(m_peer)
                         .arg(m_options.maxQueuedRequests)
                         .arg(m_options.maxQueuedBytes));
            return;
        }
        // A server's home thread inside a request runs only the calls that belong to a callback of
        // ours (1); any other waits until that request ends, and waking the thread for it is wasted.
        const bool runsNow = m_mode != ReadMode::HomeReads || m_homeBusy == 0 ||
                             (message.within != 0 && m_pending.count(message.within) != 0);
        m_incoming.push_back(Queued{std::move(message), bytes});
        m_incomingBytes += bytes;
        if (!runsNow)
            return;
    }
    // A home thread waiting in a call runs the request itself (1); an idle one is told (4).
    if (!m_home->wake()) {
        std::lock_guard lock(m_notifierMutex);
        if (m_notifier)
            m_notifier();
    }
}

void Channel::notifyIfQueued()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_incoming.empty())
            return;
    }
    std::lock_guard lock(m_notifierMutex);
    if (m_notifier)
        m_notifier();
}

std::uint32_t Channel::nextId()
{
    std::uint32_t id = m_nextId.fetch_add(1);
    if (id == 0)
        id = m_nextId.fetch_add(1);
    return id;
}

bool Channel::send(const Message& message, QString* error)
{
    QByteArray payload;
    try {
        payload = message.encode();
    } catch (const EncodeError& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    if (static_cast<quint64>(payload.size()) > m_options.maxFrameBytes) {
        *error = QStringLiteral("message of %1 bytes exceeds the frame limit of %2 bytes")
                     .arg(payload.size())
                     .arg(m_options.maxFrameBytes);
        return false;
    }
    const QByteArray header = FrameDecoder::header(static_cast<std::uint32_t>(payload.size()));
    // Before our own lock: making room closes other channels, which takes their locks.
    if (g_unsentBytes.load() + header.size() + payload.size() > m_options.maxUnsentBytesTotal)
        makeUnsentRoom(header.size() + payload.size());
    std::unique_lock lock(m_writeMutex);
    if (!isOpen()) {
        *error = QStringLiteral("connection to %1 is closed (%2)").arg(m_peer, closeReason());
        return false;
    }
    // Frames keep their order: while older bytes wait in the outbox, new ones queue behind them (3).
    QByteArray rest;
    if (!m_flushing) {
        const qsizetype written = m_socket.sendNow(header, payload);
        if (written < 0) {
            *error = QStringLiteral("cannot send to %1").arg(m_peer);
            lock.unlock();
            closeFor(CloseCause::PeerClosed, *error);
            return false;
        }
        if (written == header.size() + payload.size())
            return true;
        rest = QByteArray(header + payload).mid(written);
    } else if (m_outbox.size() + m_writing + header.size() + payload.size() > m_options.maxOutboxBytes) {
        *error = QStringLiteral("%1 takes too little of what it is sent: %2 bytes wait for it, and %3 more "
                                "would go above its limit of %4 bytes")
                     .arg(m_peer)
                     .arg(m_outbox.size() + m_writing)
                     .arg(header.size() + payload.size())
                     .arg(m_options.maxOutboxBytes);
        lock.unlock();
        closeFor(CloseCause::SlowReader, *error);
        return false;
    }
    const qint64 adding = m_flushing ? header.size() + payload.size() : rest.size();
    const qint64 total = g_unsentBytes.fetch_add(adding) + adding;
    if (total > m_options.maxUnsentBytesTotal) {
        // No other peer has more waiting for it than this one would (makeUnsentRoom()).
        g_unsentBytes.fetch_sub(adding);
        *error = QStringLiteral("%1 bytes would wait to be sent to the peers of this process, above its "
                                "budget of %2 bytes; %3, for which %4 bytes wait, is disconnected")
                     .arg(total)
                     .arg(m_options.maxUnsentBytesTotal)
                     .arg(m_peer)
                     .arg(m_outbox.size() + m_writing + adding);
        lock.unlock();
        qCWarning(lcCom).noquote() << *error;
        closeFor(CloseCause::OverBudget, *error);
        return false;
    }
    m_unsentCounted += adding; // counted in the process's total above
    m_unsent.store(m_unsentCounted);
    if (m_flushing) {
        m_outbox += header;
        m_outbox += payload;
        return true;
    }
    m_outbox = std::move(rest);
    m_flushing = true;
    if (m_flusher.joinable())
        m_flusher.join(); // the previous writer has finished: it cleared m_flushing on its way out
    m_flusher = std::thread([self = shared_from_this()] { self->flushOutbox(); });
    return true;
}

void Channel::countUnsentLocked(qint64 bytes)
{
    m_unsentCounted += bytes;
    m_unsent.store(m_unsentCounted);
    g_unsentBytes.fetch_add(bytes);
}

void Channel::forgetUnsentLocked()
{
    countUnsentLocked(-m_unsentCounted);
    m_outbox.clear();
}

void Channel::makeUnsentRoom(qint64 frameBytes)
{
    // Each round closes one channel, whose bytes no longer count: it ends. A channel another thread is
    // closing lets go of its bytes in a moment: that is waited for, a while at most.
    for (int closing = 0; g_unsentBytes.load() + frameBytes > m_options.maxUnsentBytesTotal;) {
        std::shared_ptr<Channel> most;
        qint64 mostBytes = m_unsent.load() + frameBytes;
        {
            ChannelList& list = ChannelList::instance();
            std::lock_guard lock(list.mutex);
            for (Channel* channel : list.channels) {
                const qint64 unsent = channel->m_unsent.load();
                if (channel == this || unsent <= mostBytes)
                    continue;
                // Not one whose destruction has begun: it leaves the list before it lets anything go.
                if (std::shared_ptr<Channel> alive = channel->weak_from_this().lock()) {
                    most = std::move(alive);
                    mostBytes = unsent;
                }
            }
        }
        if (!most)
            return; // none has more waiting than this one would: this one pays (send())
        if (!most->isOpen()) {
            if (++closing > 1000)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const QString text =
            QStringLiteral("%1 bytes would wait to be sent to the peers of this process, above its budget of "
                           "%2 bytes; %3, for which the most wait (%4 bytes), is disconnected so that %5 is "
                           "answered")
                .arg(g_unsentBytes.load() + frameBytes)
                .arg(m_options.maxUnsentBytesTotal)
                .arg(most->m_peer)
                .arg(mostBytes)
                .arg(m_peer);
        qCWarning(lcCom).noquote() << text;
        most->closeFor(CloseCause::OverBudget, text);
    }
}

void Channel::flushOutbox()
{
    for (;;) {
        QByteArray bytes;
        {
            std::lock_guard lock(m_writeMutex);
            if (m_outbox.isEmpty() || !isOpen()) {
                forgetUnsentLocked();
                m_flushing = false;
                return;
            }
            bytes.swap(m_outbox);
            m_writing = bytes.size(); // still counted against the peer's limit until written (3)
        }
        const bool sent = m_socket.sendAll(bytes, m_options.sendTimeoutMs);
        {
            std::lock_guard lock(m_writeMutex);
            m_writing = 0;
            // Less when the channel was closed meanwhile: then its bytes were let go of at once.
            countUnsentLocked(-std::min<qint64>(bytes.size(), m_unsentCounted));
        }
        if (!sent) {
            closeFor(CloseCause::SlowReader,
                     QStringLiteral("%1 took no bytes for %2 ms").arg(m_peer).arg(m_options.sendTimeoutMs));
            std::lock_guard lock(m_writeMutex);
            forgetUnsentLocked();
            m_flushing = false;
            return;
        }
    }
}

std::uint32_t Channel::post(std::uint64_t object, const QVariant& method, const QVariantList& args,
                            CallResult* failure)
{
    return postCall(object, method, args, false, failure);
}

std::uint32_t Channel::postCall(std::uint64_t object, const QVariant& method, const QVariantList& args,
                                bool reads, CallResult* failure)
{
    const std::uint32_t id = nextId();
    {
        std::lock_guard lock(m_mutex);
        m_pending.emplace(id, Pending{ThreadWake::current(), reads});
        m_peerCalled = true;
        if (m_pumpPaused)
            m_pumpCv.notify_all(); // an answer is due: the reader reads on whatever the queue holds (3a)
        // Someone must read the answer (6): a home thread busy with a request it read cannot, unless
        // it is the caller, which reads on while it waits.
        if (m_holder == Holder::Thread && m_holderRunning &&
            !(m_holderThread == std::this_thread::get_id() && t_running == this)) {
            handToPumpLocked();
        } else if (!reads && m_holder == Holder::None && m_mode == ReadMode::CallerReads) {
            m_holder = Holder::Pump;
            m_pumpCv.notify_one();
        }
    }
    Message message = Message::call(id, object, method, args);
    message.within = runningRequestId();
    QString error;
    if (send(message, &error))
        return id;
    const bool open = isOpen();
    abandon(id);
    *failure = CallResult::failure(open ? E_UNEXPECTED : RPC_E_DISCONNECTED,
                                   QStringLiteral("call of %1 not sent: %2").arg(method.toString(), error));
    return 0;
}

bool Channel::takeReply(std::uint32_t id, CallResult* result)
{
    std::lock_guard lock(m_mutex);
    auto reply = m_replies.find(id);
    if (reply != m_replies.end()) {
        *result = std::move(reply->second);
        m_replies.erase(reply);
        m_pending.erase(id);
        return true;
    }
    if (m_closed) {
        m_pending.erase(id);
        *result = CallResult::failure(RPC_E_DISCONNECTED,
                                      QStringLiteral("connection to %1 lost: %2").arg(m_peer, m_closeReason));
        return true;
    }
    return false;
}

void Channel::abandon(std::uint32_t id)
{
    std::lock_guard lock(m_mutex);
    m_pending.erase(id);
    m_replies.erase(id);
}

bool Channel::waitUntil(const std::function<bool()>& done, int timeoutMs, Channel* answering)
{
    return waitFor(done, timeoutMs, nullptr, answering);
}

CallResult Channel::waitForReply(std::uint32_t id, int timeoutMs, const QString& what)
{
    CallResult result;
    const auto done = [&] { return takeReply(id, &result); };
    if (m_mode == ReadMode::CallerReads ? waitFor(done, timeoutMs, this, nullptr)
                                        : waitUntil(done, timeoutMs, this))
        return result;
    abandon(id);
    return CallResult::failure(
        RPC_E_TIMEOUT, QStringLiteral("%1 did not answer %2 within %3 ms").arg(m_peer, what).arg(timeoutMs));
}

CallResult Channel::call(std::uint64_t object, const QVariant& method, const QVariantList& args,
                         int timeoutMs)
{
    CallResult failure;
    const std::uint32_t id = postCall(object, method, args, m_mode == ReadMode::CallerReads, &failure);
    if (id == 0)
        return failure;
    return waitForReply(id, timeoutMs, method.toString());
}

CallResult Channel::create(const QString& clsid, const QString& progid, int timeoutMs)
{
    const std::uint32_t id = nextId();
    {
        std::lock_guard lock(m_mutex);
        m_pending.emplace(id, Pending{ThreadWake::current(), m_mode == ReadMode::CallerReads});
        if (m_pumpPaused)
            m_pumpCv.notify_all();
    }
    QString error;
    if (!send(Message::create(id, clsid, progid), &error)) {
        abandon(id);
        return CallResult::failure(RPC_E_DISCONNECTED, error);
    }
    return waitForReply(id, timeoutMs,
                        QStringLiteral("the creation of %1").arg(clsid.isEmpty() ? progid : clsid));
}

bool Channel::processIncoming()
{
    for (;;) {
        Message request;
        {
            std::lock_guard lock(m_mutex);
            if (m_incoming.empty())
                return !m_closed;
            request = takeIncomingLocked(m_incoming.begin());
        }
        handleRequest(request);
    }
}

bool Channel::waitAndProcess(int timeoutMs)
{
    if (m_mode == ReadMode::HomeReads)
        return serveHome(timeoutMs);
    bool ran = false;
    bool closed = false;
    const auto done = [&] {
        ran = ran || runOneIncoming();
        closed = !isOpen();
        return ran || closed;
    };
    if (m_mode == ReadMode::CallerReads)
        waitFor(done, timeoutMs, this, nullptr);
    else
        waitUntil(done, timeoutMs);
    return ran || !closed || runOneIncoming();
}

bool Channel::runOneIncoming()
{
    Message request;
    {
        std::lock_guard lock(m_mutex);
        if (m_incoming.empty())
            return false;
        request = takeIncomingLocked(m_incoming.begin());
    }
    runRequest(request);
    return true;
}

bool Channel::runOneWhileWaiting()
{
    Message request;
    {
        std::lock_guard lock(m_mutex);
        auto next = m_incoming.begin();
        // A server runs only the calls a client makes from inside a callback of ours that is still
        // awaited: that callback's answer depends on them. The client's other requests keep their turn.
        if (m_mode == ReadMode::HomeReads)
            next = std::find_if(m_incoming.begin(), m_incoming.end(), [this](const Queued& queued) {
                return queued.request.within != 0 && m_pending.count(queued.request.within) != 0;
            });
        if (next == m_incoming.end())
            return false;
        request = takeIncomingLocked(next);
    }
    if (t_nested >= MaxNestedRequests) {
        // Deeper would let a peer that keeps calling back grow this thread's stack without end.
        QString error;
        const CallResult refusal = CallResult::failure(
            RPC_E_CALL_REJECTED,
            QStringLiteral("refused: already %1 calls nested inside waits for answers on this thread")
                .arg(MaxNestedRequests));
        if (!send(Message::replyTo(request.id, refusal), &error) && isOpen())
            qCWarning(lcCom).noquote() << QStringLiteral("cannot answer %1: %2").arg(m_peer, error);
        return true;
    }
    ++t_nested;
    runRequest(request);
    --t_nested;
    return true;
}

Message Channel::takeIncomingLocked(std::deque<Queued>::iterator position)
{
    // A reader waiting for room in a full queue may read on now (3a).
    if (m_pumpPaused && queueFullLocked())
        m_pumpCv.notify_all();
    Message request = std::move(position->request);
    m_incomingBytes -= position->bytes;
    m_incoming.erase(position);
    return request;
}

bool Channel::queueFullLocked() const
{
    return static_cast<int>(m_incoming.size()) >= m_options.maxQueuedRequests ||
           m_incomingBytes >= m_options.maxQueuedBytes;
}

bool Channel::awaitingReplyLocked() const
{
    for (const auto& [id, pending] : m_pending)
        if (m_replies.count(id) == 0)
            return true;
    return false;
}

bool Channel::waitForRoom()
{
    std::unique_lock lock(m_mutex);
    const auto full = [this] {
        return m_holder == Holder::Pump && queueFullLocked() && !awaitingReplyLocked();
    };
    if (!m_closed && full()) {
        const auto since = ThreadWake::Clock::now();
        m_pumpPaused = true;
        m_pumpCv.wait(lock, [&] { return m_closed || !full(); });
        m_pumpPaused = false;
        // A frame begun before the pause keeps the time it had left: the wait was ours, not the peer's.
        m_decoder.creditPause(ThreadWake::Clock::now() - since);
    }
    return !m_closed;
}

std::uint32_t Channel::runningRequestId() const
{
    for (const RunningRequest* running = t_request; running; running = running->outer)
        if (running->channel == this)
            return running->id;
    return 0;
}

void Channel::runRequest(const Message& request)
{
    if (m_mode != ReadMode::HomeReads) {
        handleRequest(request);
        return;
    }
    // A home thread that holds the reading role while it runs a request (one it read, or one the
    // pump queued before yielding) is marked, so that a wait inside the request hands the reading
    // to the pump (6).
    bool holding;
    bool wasRunning = false;
    {
        std::lock_guard lock(m_mutex);
        ++m_homeBusy; // the pump does not yield to a home thread inside a request
        holding = holdsRoleLocked() && m_holder == Holder::Thread;
        if (holding) {
            wasRunning = m_holderRunning; // nested inside a wait of an outer request of ours
            m_holderRunning = true;
        }
    }
    Channel* const outer = holding ? std::exchange(t_running, this) : t_running;
    if (holding)
        m_runningSince.store(ThreadWake::Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    handleRequest(request);
    if (holding)
        m_runningSince.store(0, std::memory_order_relaxed);
    t_running = outer;
    std::lock_guard lock(m_mutex);
    --m_homeBusy;
    if (holding && holdsRoleLocked() && m_holder == Holder::Thread)
        m_holderRunning = wasRunning;
}

CallResult Channel::runCall(const Message& request)
{
    Exported target;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_exported.find(request.object);
        if (it == m_exported.end())
            return CallResult::failure(
                RPC_E_INVALID_OBJECT,
                QStringLiteral("object %1 does not exist on this connection").arg(request.object));
        target = it->second; // keeps the object alive for the call
    }
    CallContext context(shared_from_this(), target.source);
    return target.object->dispatchTable().invoke(*target.object, request.method, request.args, context,
                                                 target.source);
}

void Channel::handleRequest(const Message& request)
{
    const RunningRequest running{this, request.id, t_request};
    t_request = &running;
    CallResult result;
    try {
        if (request.kind == Message::Kind::Create) {
            struct Answered
            {
                Channel& channel;
                ~Answered()
                {
                    std::lock_guard lock(channel.m_mutex);
                    --channel.m_createsPending;
                }
            } answered{*this};
            if (m_createHandler)
                result = m_createHandler(*this, request.clsid, request.progid);
            else
                result = CallResult::failure(
                    REGDB_E_CLASSNOTREG,
                    QStringLiteral("Class %1 %2 is not served here").arg(request.clsid, request.progid));
        } else if (request.kind == Message::Kind::Relay) {
            if (m_relayHandler)
                result = m_relayHandler(*this, request.clsid, request.registry);
            else
                result = CallResult::failure(
                    E_ACCESSDENIED,
                    QStringLiteral("Class %1 is not relayed to this side").arg(request.clsid));
        } else {
            result = runCall(request);
        }
    } catch (const std::exception& e) {
        result = CallResult::failure(E_UNEXPECTED, QString::fromUtf8(e.what()));
    } catch (...) {
        result =
            CallResult::failure(E_UNEXPECTED, QStringLiteral("request failed with an unknown exception"));
    }
    t_request = running.outer;
    QString error;
    if (send(Message::replyTo(request.id, result), &error) || !isOpen())
        return;
    // The result itself cannot be sent (a type the protocol lacks, or too large): say so instead.
    CallResult failure =
        CallResult::failure(E_UNEXPECTED, QStringLiteral("the result cannot be sent: %1").arg(error),
                            result.error.source, result.error.iid);
    if (!send(Message::replyTo(request.id, failure), &error))
        qCWarning(lcCom).noquote() << QStringLiteral("cannot answer %1: %2").arg(m_peer, error);
}

std::uint64_t Channel::exportObject(std::shared_ptr<DispatchObject> object, const QString& source,
                                    std::function<void()> onRelease)
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_nextObjectId++;
    m_exported.emplace(id, Exported{std::move(object), source, std::move(onRelease)});
    m_objectExported = true;
    // The peer may call it back at any time, also while no call of ours waits: read for good.
    if (m_mode == ReadMode::CallerReads && !m_pinPump) {
        m_pinPump = true;
        if (m_holder == Holder::None) {
            m_holder = Holder::Pump;
            m_pumpCv.notify_one();
        }
    }
    return id;
}

void Channel::releaseObjects()
{
    std::unordered_map<std::uint64_t, Exported> released;
    {
        std::lock_guard lock(m_mutex);
        released.swap(m_exported);
    }
    for (auto& [id, entry] : released) {
        entry.object.reset();
        if (entry.onRelease) {
            try {
                entry.onRelease();
            } catch (const std::exception& e) {
                qCWarning(lcCom).noquote() << QStringLiteral("releasing object %1 of %2 failed: %3")
                                                  .arg(id)
                                                  .arg(m_peer, QString::fromUtf8(e.what()));
            }
        }
    }
}

int Channel::exportedObjectCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_exported.size());
}

void Channel::close(const QString& reason)
{
    closeFor(CloseCause::Local, reason);
}

void Channel::closeFor(CloseCause cause, const QString& reason)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        m_closeReason = reason;
        m_closeCause = cause;
        unwatchLocked(); // the end is told by wakeAll(); a watched shut-down socket would wake for ever
        m_pumpCv.notify_all();
    }
    m_socket.shutdown();
    {
        // What waited for the peer is let go of now, not once its writer notices (3): a peer closed
        // to make room in the unsent budget makes it at once. The writer's bytes in hand go with it.
        std::lock_guard lock(m_writeMutex);
        forgetUnsentLocked();
    }
    wakeAll();
    std::function<void()> closedHandler;
    {
        std::lock_guard lock(m_notifierMutex);
        closedHandler = std::move(m_closedHandler);
        m_closedHandler = nullptr;
    }
    if (closedHandler)
        closedHandler();
    // An idle home thread may have nothing else to wake it. Called under the lock, as in route():
    // once setIncomingNotifier({}) has returned, the old notifier (and what it points at, such as a
    // client's event-loop object about to be deleted) is never called again.
    std::lock_guard lock(m_notifierMutex);
    if (m_notifier)
        m_notifier();
}

void Channel::wakeAll()
{
    std::vector<std::shared_ptr<ThreadWake>> waiters;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, pending] : m_pending)
            waiters.push_back(pending.wake);
    }
    if (m_home)
        waiters.push_back(m_home);
    for (const auto& waiter : waiters)
        waiter->wake();
}

bool Channel::pollOpen()
{
    if (m_mode == ReadMode::CallerReads && takeReading()) {
        while (readSome(0) == ReadStep::Progress) {
        }
        releaseReading();
    }
    return isOpen();
}

bool Channel::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return !m_closed;
}

QString Channel::closeReason() const
{
    std::lock_guard lock(m_mutex);
    return m_closeReason;
}

Channel::CloseCause Channel::closeCause() const
{
    std::lock_guard lock(m_mutex);
    return m_closeCause;
}

} // namespace nv::com
