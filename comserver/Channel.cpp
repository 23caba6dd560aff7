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
    if (m_reader.joinable()) {
        // The reader holds a reference until its last step, so it can only be the one destroying us.
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach();
        else
            m_reader.join();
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
        std::lock_guard lock(m_mutex);
        // A reply nobody waits for (its call timed out) is dropped.
        if (m_pending.count(message.id)) {
            m_replies[message.id] = std::move(message.reply);
            m_changed.notify_all();
        }
        return;
    }
    bool homeWaiting;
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
        homeWaiting = m_homeWaiting > 0;
        m_changed.notify_all();
    }
    if (!homeWaiting) {
        std::lock_guard lock(m_notifierMutex);
        if (m_notifier)
            m_notifier();
    }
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
    std::lock_guard lock(m_writeMutex);
    if (!isOpen()) {
        *error = QStringLiteral("connection to %1 is closed (%2)").arg(m_peer, closeReason());
        return false;
    }
    if (!m_socket.sendAll(FrameDecoder::header(static_cast<std::uint32_t>(payload.size())), payload,
                          m_options.sendTimeoutMs)) {
        *error = QStringLiteral("cannot send to %1").arg(m_peer);
        close(*error);
        return false;
    }
    return true;
}

CallResult Channel::call(std::uint64_t object, const QVariant& method, const QVariantList& args,
                         int timeoutMs)
{
    const std::uint32_t id = nextId();
    {
        std::lock_guard lock(m_mutex);
        m_pending.insert(id);
    }
    QString error;
    if (!send(Message::call(id, object, method, args), &error)) {
        const bool open = isOpen();
        {
            std::lock_guard lock(m_mutex);
            m_pending.erase(id);
        }
        return CallResult::failure(open ? E_UNEXPECTED : RPC_E_DISCONNECTED,
                                   QStringLiteral("call of %1 not sent: %2").arg(method.toString(), error));
    }
    return waitForReply(id, timeoutMs);
}

CallResult Channel::create(const QString& clsid, const QString& progid, int timeoutMs)
{
    const std::uint32_t id = nextId();
    {
        std::lock_guard lock(m_mutex);
        m_pending.insert(id);
    }
    QString error;
    if (!send(Message::create(id, clsid, progid), &error)) {
        std::lock_guard lock(m_mutex);
        m_pending.erase(id);
        return CallResult::failure(RPC_E_DISCONNECTED, error);
    }
    return waitForReply(id, timeoutMs);
}

CallResult Channel::waitForReply(std::uint32_t id, int timeoutMs)
{
    const bool home = std::this_thread::get_id() == m_homeThread;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock lock(m_mutex);
    for (;;) {
        auto reply = m_replies.find(id);
        if (reply != m_replies.end()) {
            CallResult result = std::move(reply->second);
            m_replies.erase(reply);
            m_pending.erase(id);
            return result;
        }
        if (m_closed) {
            m_pending.erase(id);
            return CallResult::failure(
                RPC_E_DISCONNECTED, QStringLiteral("connection to %1 lost: %2").arg(m_peer, m_closeReason));
        }
        if (home && !m_incoming.empty()) {
            Message request = std::move(m_incoming.front());
            m_incoming.pop_front();
            lock.unlock();
            handleRequest(request);
            lock.lock();
            continue;
        }
        if (home)
            ++m_homeWaiting;
        bool timedOut = false;
        if (timeoutMs < 0)
            m_changed.wait(lock);
        else
            timedOut = m_changed.wait_until(lock, deadline) == std::cv_status::timeout;
        if (home)
            --m_homeWaiting;
        if (timedOut && !m_replies.count(id)) {
            m_pending.erase(id);
            return CallResult::failure(
                RPC_E_TIMEOUT, QStringLiteral("%1 did not answer within %2 ms").arg(m_peer).arg(timeoutMs));
        }
    }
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
    Message request;
    {
        std::unique_lock lock(m_mutex);
        auto ready = [this] { return m_closed || !m_incoming.empty(); };
        if (timeoutMs < 0)
            m_changed.wait(lock, ready);
        else if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
            return true;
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
        m_changed.notify_all();
    }
    m_socket.shutdown();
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
