// A connection of the call layer; see Channel.h for the threading rules.
#include "comserver/Channel.h"

#include "comserver/CallContext.h"
#include "comserver/DispatchTable.h"
#include "foundation/core/Variant.h"

#include <chrono>
#include <cstdio>

namespace nv::com {

std::shared_ptr<Channel> Channel::make(TcpSocket socket, const Options& options)
{
    return std::shared_ptr<Channel>(new Channel(std::move(socket), options));
}

Channel::Channel(TcpSocket socket, const Options& options)
    : m_socket(std::move(socket)), m_options(options), m_peer(m_socket.peerText()),
      m_homeThread(std::this_thread::get_id())
{
}

Channel::~Channel()
{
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

void Channel::setHomeThread(std::thread::id thread)
{
    m_homeThread = thread;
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

void Channel::start()
{
    m_home = ThreadWake::of(m_homeThread);
    m_home->addHomeConnection(weak_from_this());
    m_reader = std::thread([self = shared_from_this()] { self->readLoop(); });
}

void Channel::readLoop()
{
    FrameDecoder decoder(m_options.maxFrameBytes);
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    QByteArray payload;
    try {
        for (;;) {
            const int timeout = decoder.midFrame() ? m_options.frameTimeoutMs : -1;
            const qsizetype n = m_socket.receive(buffer.data(), buffer.size(), timeout);
            if (n == TcpSocket::TimedOut) {
                close(QStringLiteral("%1 sent part of a frame and then nothing for %2 ms")
                          .arg(m_peer)
                          .arg(m_options.frameTimeoutMs));
                return;
            }
            if (n <= 0) {
                close(n == 0 ? QStringLiteral("%1 closed the connection").arg(m_peer)
                             : QStringLiteral("connection to %1 failed").arg(m_peer));
                return;
            }
            decoder.append(buffer.constData(), n);
            for (;;) {
                const FrameDecoder::Status status = decoder.next(payload);
                if (status == FrameDecoder::Status::NeedMore)
                    break;
                if (status == FrameDecoder::Status::Oversized) {
                    close(QStringLiteral("%1 announced a frame of %2 bytes, above the limit of %3")
                              .arg(m_peer)
                              .arg(decoder.announcedLength())
                              .arg(m_options.maxFrameBytes));
                    return;
                }
                if (status == FrameDecoder::Status::Empty) {
                    close(QStringLiteral("%1 sent an empty frame").arg(m_peer));
                    return;
                }
                route(Message::decode(payload, m_options.limits));
            }
        }
    } catch (const DecodeError& e) {
        close(QStringLiteral("%1 sent a malformed message: %2").arg(m_peer, QString::fromUtf8(e.what())));
    } catch (const std::exception& e) {
        close(QStringLiteral("reading from %1 failed: %2").arg(m_peer, QString::fromUtf8(e.what())));
    }
}

void Channel::route(Message message)
{
    if (message.kind == Message::Kind::Reply) {
        std::shared_ptr<ThreadWake> waiter;
        {
            std::lock_guard lock(m_mutex);
            // A reply nobody waits for (its call timed out) is dropped.
            auto pending = m_pending.find(message.id);
            if (pending == m_pending.end())
                return;
            m_replies[message.id] = std::move(message.reply);
            waiter = pending->second;
        }
        waiter->wake();
        return;
    }
    {
        std::unique_lock lock(m_mutex);
        if (static_cast<int>(m_incoming.size()) >= m_options.maxQueuedRequests) {
            lock.unlock();
            close(QStringLiteral("%1 sent more than %2 requests without waiting for their answers")
                      .arg(m_peer)
                      .arg(m_options.maxQueuedRequests));
            return;
        }
        m_incoming.push_back(std::move(message));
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
    std::unique_lock lock(m_writeMutex);
    if (!isOpen()) {
        *error = QStringLiteral("connection to %1 is closed (%2)").arg(m_peer, closeReason());
        return false;
    }
    // Frames keep their order: while older bytes wait in the outbox, new ones queue behind them (3).
    if (!m_flushing) {
        const qsizetype written = m_socket.sendNow(header, payload);
        if (written < 0) {
            *error = QStringLiteral("cannot send to %1").arg(m_peer);
            lock.unlock();
            close(*error);
            return false;
        }
        if (written == header.size() + payload.size())
            return true;
        const QByteArray frame = header + payload;
        m_outbox = frame.mid(written);
    } else {
        if (m_outbox.size() + header.size() + payload.size() > m_options.maxOutboxBytes) {
            *error = QStringLiteral("%1 takes no bytes: more than %2 bytes wait to be sent")
                         .arg(m_peer)
                         .arg(m_options.maxOutboxBytes);
            lock.unlock();
            close(*error);
            return false;
        }
        m_outbox += header;
        m_outbox += payload;
        return true;
    }
    m_flushing = true;
    if (m_flusher.joinable())
        m_flusher.join(); // the previous writer has finished: it cleared m_flushing on its way out
    m_flusher = std::thread([self = shared_from_this()] { self->flushOutbox(); });
    return true;
}

void Channel::flushOutbox()
{
    for (;;) {
        QByteArray bytes;
        {
            std::lock_guard lock(m_writeMutex);
            if (m_outbox.isEmpty() || !isOpen()) {
                m_outbox.clear();
                m_flushing = false;
                return;
            }
            bytes.swap(m_outbox);
        }
        if (!m_socket.sendAll(bytes, m_options.sendTimeoutMs)) {
            close(QStringLiteral("%1 took no bytes for %2 ms").arg(m_peer).arg(m_options.sendTimeoutMs));
            std::lock_guard lock(m_writeMutex);
            m_outbox.clear();
            m_flushing = false;
            return;
        }
    }
}

std::uint32_t Channel::post(std::uint64_t object, const QVariant& method, const QVariantList& args,
                            CallResult* failure)
{
    const std::uint32_t id = nextId();
    {
        std::lock_guard lock(m_mutex);
        m_pending.emplace(id, ThreadWake::current());
    }
    QString error;
    if (send(Message::call(id, object, method, args), &error))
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

bool Channel::WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = ThreadWake::Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const std::shared_ptr<ThreadWake> wake = ThreadWake::current();
    ThreadWake::Waiting waiting(wake);
    for (;;) {
        // Read before looking (ThreadWake.h (1)): whatever changes after this wakes the sleep below.
        const std::uint64_t seen = wake->sequence();
        if (done())
            return true;
        bool ran = false;
        for (const auto& channel : wake->homeConnections()) {
            if (channel->runOneIncoming()) {
                ran = true;
                break;
            }
        }
        if (ran)
            continue;
        if (!wake->sleep(seen, timeoutMs < 0 ? nullptr : &deadline))
            return done();
    }
}

CallResult Channel::waitForReply(std::uint32_t id, int timeoutMs, const QString& what)
{
    CallResult result;
    if (WaitUntil([&] { return takeReply(id, &result); }, timeoutMs))
        return result;
    abandon(id);
    return CallResult::failure(
        RPC_E_TIMEOUT, QStringLiteral("%1 did not answer %2 within %3 ms").arg(m_peer, what).arg(timeoutMs));
}

CallResult Channel::call(std::uint64_t object, const QVariant& method, const QVariantList& args,
                         int timeoutMs)
{
    CallResult failure;
    const std::uint32_t id = post(object, method, args, &failure);
    if (id == 0)
        return failure;
    return waitForReply(id, timeoutMs, method.toString());
}

CallResult Channel::create(const QString& clsid, const QString& progid, int timeoutMs)
{
    const std::uint32_t id = nextId();
    {
        std::lock_guard lock(m_mutex);
        m_pending.emplace(id, ThreadWake::current());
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
            request = std::move(m_incoming.front());
            m_incoming.pop_front();
        }
        handleRequest(request);
    }
}

bool Channel::waitAndProcess(int timeoutMs)
{
    bool ran = false;
    bool closed = false;
    WaitUntil(
        [&] {
            ran = ran || runOneIncoming();
            closed = !isOpen();
            return ran || closed;
        },
        timeoutMs);
    return ran || !closed || runOneIncoming();
}

bool Channel::runOneIncoming()
{
    Message request;
    {
        std::lock_guard lock(m_mutex);
        if (m_incoming.empty())
            return false;
        request = std::move(m_incoming.front());
        m_incoming.pop_front();
    }
    handleRequest(request);
    return true;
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
    CallResult result;
    try {
        if (request.kind == Message::Kind::Create) {
            if (m_createHandler)
                result = m_createHandler(*this, request.clsid, request.progid);
            else
                result = CallResult::failure(
                    REGDB_E_CLASSNOTREG,
                    QStringLiteral("Class %1 %2 is not served here").arg(request.clsid, request.progid));
        } else {
            result = runCall(request);
        }
    } catch (const std::exception& e) {
        result = CallResult::failure(E_UNEXPECTED, QString::fromUtf8(e.what()));
    } catch (...) {
        result =
            CallResult::failure(E_UNEXPECTED, QStringLiteral("request failed with an unknown exception"));
    }
    QString error;
    if (send(Message::replyTo(request.id, result), &error) || !isOpen())
        return;
    // The result itself cannot be sent (a type the protocol lacks, or too large): say so instead.
    CallResult failure =
        CallResult::failure(E_UNEXPECTED, QStringLiteral("the result cannot be sent: %1").arg(error),
                            result.error.source, result.error.iid);
    if (!send(Message::replyTo(request.id, failure), &error))
        std::fprintf(stderr, "cannot answer %s: %s\n", qPrintable(m_peer), qPrintable(error));
}

std::uint64_t Channel::exportObject(std::shared_ptr<DispatchObject> object, const QString& source,
                                    std::function<void()> onRelease)
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_nextObjectId++;
    m_exported.emplace(id, Exported{std::move(object), source, std::move(onRelease)});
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
                std::fprintf(stderr, "releasing object %llu of %s failed: %s\n",
                             static_cast<unsigned long long>(id), qPrintable(m_peer), e.what());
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
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        m_closeReason = reason;
    }
    m_socket.shutdown();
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
        for (const auto& [id, waiter] : m_pending)
            waiters.push_back(waiter);
    }
    if (m_home)
        waiters.push_back(m_home);
    for (const auto& waiter : waiters)
        waiter->wake();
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

} // namespace nv::com
