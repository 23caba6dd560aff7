// A connection of the call layer; see Channel.h for the threading rules.
#include "comserver/Channel.h"

#include "comserver/ChannelWait.h"
#include "comserver/LongCallWatch.h"

namespace nv::com {

qint64 Channel::unsentBytes()
{
    return Outbox::unsentBytes();
}

std::shared_ptr<Channel> Channel::make(TcpSocket socket, const Options& options)
{
    return std::shared_ptr<Channel>(new Channel(std::move(socket), options));
}

Channel::Channel(TcpSocket socket, const Options& options)
    : m_socket(std::move(socket)), m_options(options), m_peer(m_socket.peerText()),
      m_homeThread(std::this_thread::get_id()), m_role(*this),
      m_queue(options.maxQueuedRequests, options.maxQueuedBytes, m_role.pumpWakeup()),
      m_frames(*this, options.maxFrameBytes, options.frameBudget), m_requests(*this),
      m_outbox(*this, m_socket, {options.sendTimeoutMs, options.maxOutboxBytes, options.maxUnsentBytesTotal})
{
}

Channel::~Channel()
{
    m_outbox.withdraw();
    close(QStringLiteral("connection released"));
    // The reader and the writer hold a reference until their last step, so one of them may be the
    // thread destroying us.
    joinUnlessSelf(m_reader);
    m_outbox.joinWriter();
    releaseObjects();
}

void Channel::setCreateHandler(CreateHandler handler)
{
    m_requests.setCreateHandler(std::move(handler));
}

void Channel::setRelayHandler(RelayHandler handler)
{
    m_requests.setRelayHandler(std::move(handler));
}

void Channel::setHomeThread(std::thread::id thread)
{
    m_homeThread = thread;
}

void Channel::setReadMode(ReadMode mode)
{
    m_role.setMode(mode);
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
    m_frames.prime(bytes);
}

void Channel::start()
{
    // The budget may drop this connection from another connection's reader to make room for its
    // frame: a weak pointer, since this one may be ending by then.
    m_frames.setDroppedHandler([weak = weak_from_this()] {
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
        m_role.startLocked();
    }
    if (m_role.mode() == ReadMode::HomeReads)
        LongCallWatch::instance().add(weak_from_this());
    m_reader = std::thread([self = shared_from_this()] { self->m_role.pumpLoop(); });
}

bool Channel::awaitsReply() const
{
    std::lock_guard lock(m_mutex);
    return m_pendings.awaitingLocked();
}

void Channel::beforeBlocking()
{
    ReadingRole::beforeBlocking();
}

void Channel::handToPumpIfRunningLonger(int ms)
{
    m_role.handToPumpIfRunningLonger(ms);
}

void Channel::route(Message message, qsizetype bytes)
{
    if (message.kind == Message::Kind::Reply) {
        m_pendings.countReply();
        std::shared_ptr<ThreadWake> waiter;
        {
            std::lock_guard lock(m_mutex);
            // A reply nobody waits for (its call timed out) is dropped; it was counted above.
            waiter = m_pendings.deliverLocked(message.id, std::move(message.reply));
            if (!waiter)
                return;
        }
        waiter->wake();
        return;
    }
    if (message.kind == Message::Kind::Create) {
        std::lock_guard lock(m_mutex);
        m_exported.createReadLocked(); // until it is answered, frames behind it are admitted (Options)
    }
    if (m_role.mode() == ReadMode::HomeReads && std::this_thread::get_id() == m_homeThread) {
        // The home thread read it and has nothing queued before it: it runs it at once (6).
        bool runNow;
        {
            std::lock_guard lock(m_mutex);
            // Not while it is inside a request: then the request waits its turn (1).
            runNow = m_queue.emptyLocked() && m_role.holdsLocked() && !m_role.homeBusyLocked();
        }
        if (runNow) {
            m_requests.runInline(message);
            return;
        }
    }
    {
        std::unique_lock lock(m_mutex);
        if (m_queue.fullLocked()) {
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
        const bool runsNow = m_role.mode() != ReadMode::HomeReads || !m_role.homeBusyLocked() ||
                             (message.within != 0 && m_pendings.pendingLocked(message.within));
        m_queue.pushLocked(std::move(message), bytes);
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
        if (m_queue.emptyLocked())
            return;
    }
    std::lock_guard lock(m_notifierMutex);
    if (m_notifier)
        m_notifier();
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
    return m_outbox.send(FrameDecoder::header(static_cast<std::uint32_t>(payload.size())), payload, error);
}

std::uint32_t Channel::post(std::uint64_t object, const QVariant& method, const QVariantList& args,
                            CallResult* failure)
{
    return postCall(object, method, args, false, failure);
}

std::uint32_t Channel::postCall(std::uint64_t object, const QVariant& method, const QVariantList& args,
                                bool reads, CallResult* failure)
{
    const std::uint32_t id = m_pendings.nextId();
    {
        std::lock_guard lock(m_mutex);
        m_pendings.addLocked(id, {ThreadWake::current(), reads});
        m_queue.answerDueLocked();      // the reader reads on whatever the queue holds (3a)
        m_role.callPostedLocked(reads); // someone must read the answer (6)
    }
    Message message = Message::call(id, object, method, args);
    message.within = RequestRunner::runningRequestId(this);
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
    if (m_pendings.takeLocked(id, result))
        return true;
    if (m_closed) {
        m_pendings.forgetLocked(id);
        *result = CallResult::failure(RPC_E_DISCONNECTED,
                                      QStringLiteral("connection to %1 lost: %2").arg(m_peer, m_closeReason));
        return true;
    }
    return false;
}

void Channel::abandon(std::uint32_t id)
{
    std::lock_guard lock(m_mutex);
    m_pendings.forgetLocked(id);
}

bool Channel::waitUntil(const std::function<bool()>& done, int timeoutMs, Channel* answering)
{
    return ChannelWait::waitFor(done, timeoutMs, nullptr, answering);
}

CallResult Channel::waitForReply(std::uint32_t id, int timeoutMs, const QString& what)
{
    CallResult result;
    const auto done = [&] { return takeReply(id, &result); };
    if (m_role.mode() == ReadMode::CallerReads ? ChannelWait::waitFor(done, timeoutMs, this, nullptr)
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
    const std::uint32_t id = postCall(object, method, args, m_role.mode() == ReadMode::CallerReads, &failure);
    if (id == 0)
        return failure;
    return waitForReply(id, timeoutMs, method.toString());
}

CallResult Channel::create(const QString& clsid, const QString& progid, int timeoutMs)
{
    const std::uint32_t id = m_pendings.nextId();
    {
        std::lock_guard lock(m_mutex);
        m_pendings.addLocked(id, {ThreadWake::current(), m_role.mode() == ReadMode::CallerReads});
        m_queue.answerDueLocked();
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
            if (!m_queue.takeFrontLocked(&request))
                return !m_closed;
        }
        m_requests.answer(request);
    }
}

bool Channel::waitAndProcess(int timeoutMs)
{
    if (m_role.mode() == ReadMode::HomeReads)
        return m_role.serveHome(timeoutMs);
    bool ran = false;
    bool closed = false;
    const auto done = [&] {
        ran = ran || runOneIncoming();
        closed = !isOpen();
        return ran || closed;
    };
    if (m_role.mode() == ReadMode::CallerReads)
        ChannelWait::waitFor(done, timeoutMs, this, nullptr);
    else
        waitUntil(done, timeoutMs);
    return ran || !closed || runOneIncoming();
}

bool Channel::runOneIncoming()
{
    Message request;
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue.takeFrontLocked(&request))
            return false;
    }
    m_requests.run(request);
    return true;
}

bool Channel::runOneWhileWaiting()
{
    Message request;
    {
        std::lock_guard lock(m_mutex);
        // A server runs only the calls a client makes from inside a callback of ours that is still
        // awaited: that callback's answer depends on them. The client's other requests keep their turn.
        const bool taken = m_role.mode() == ReadMode::HomeReads
                               ? m_queue.takeFirstLocked(
                                     [this](const Message& queued) {
                                         return queued.within != 0 && m_pendings.pendingLocked(queued.within);
                                     },
                                     &request)
                               : m_queue.takeFrontLocked(&request);
        if (!taken)
            return false;
    }
    m_requests.runNested(request);
    return true;
}

std::uint64_t Channel::exportObject(std::shared_ptr<DispatchObject> object, const QString& source,
                                    std::function<void()> onRelease)
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_exported.addLocked(std::move(object), source, std::move(onRelease));
    // The peer may call it back at any time, also while no call of ours waits: read for good.
    m_role.pinPumpLocked();
    return id;
}

void Channel::releaseObjects()
{
    ExportedObjects::Map released;
    {
        std::lock_guard lock(m_mutex);
        released = m_exported.takeAllLocked();
    }
    ExportedObjects::release(released, m_peer);
}

int Channel::exportedObjectCount() const
{
    std::lock_guard lock(m_mutex);
    return m_exported.countLocked();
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
        m_role.closedLocked(); // the end is told by wakeAll()
    }
    m_socket.shutdown();
    // What waited for the peer is let go of now, not once its writer notices (3): a peer closed to make
    // room in the unsent budget makes it at once. The writer's bytes in hand go with it.
    m_outbox.forget();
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
        m_pendings.forEachLocked(
            [&](const PendingReplies::Pending& pending) { waiters.push_back(pending.wake); });
    }
    if (m_home)
        waiters.push_back(m_home);
    for (const auto& waiter : waiters)
        waiter->wake();
}

bool Channel::pollOpen()
{
    if (m_role.mode() == ReadMode::CallerReads && m_role.take()) {
        while (m_frames.readSome(0) == ReadStep::Progress) {
        }
        m_role.release();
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
