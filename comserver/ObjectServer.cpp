// Loopback server of the call layer, one thread per connection; see ObjectServer.h.
#include "comserver/ObjectServer.h"

#include "comserver/ComLog.h"
#include "comserver/HandOff.h"
#include "foundation/core/Variant.h"

#include <QHostAddress>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nv::com {

namespace {

const QString kRelaySource = QStringLiteral("NvSocket");

// The peer log's reason for a handed-over client's connection ending so, or Count when it is no drop.
PeerLog::Reason dropReason(Channel::CloseCause cause)
{
    switch (cause) {
    case Channel::CloseCause::FrameTooLarge:
        return PeerLog::Reason::FrameTooLarge;
    case Channel::CloseCause::FrameUnfinished:
        return PeerLog::Reason::FrameUnfinished;
    case Channel::CloseCause::FrameOverBudget:
        return PeerLog::Reason::FrameOverBudget;
    case Channel::CloseCause::BadFrame:
        return PeerLog::Reason::BadFrame;
    case Channel::CloseCause::Flood:
    case Channel::CloseCause::SlowReader:
    case Channel::CloseCause::OverBudget:
        return PeerLog::Reason::SessionFailed;
    case Channel::CloseCause::Open:
    case Channel::CloseCause::PeerClosed:
    case Channel::CloseCause::Local:
        break;
    }
    return PeerLog::Reason::Count;
}

bool isTcpStream(int fd)
{
    int type = 0, domain = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
        return false;
    len = sizeof domain;
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 &&
           (domain == AF_INET || domain == AF_INET6);
}

} // namespace

// A local connection from NvSocket and, once it has handed its client over, the client's channel.
struct ObjectServer::HandedOver
{
    LocalSocket local;
    std::mutex mutex;
    // Weak: the entry lives until the next connection reaps it, the channel (its socket, what it read)
    // not a moment past its serving thread.
    std::weak_ptr<Channel> channel;
    bool closed = false;
};

ObjectServer::ObjectServer() = default;

ObjectServer::ObjectServer(PeerLog::Limits limits, PeerLog::Sink sink, PeerLog::Clock clock)
    : m_peerLog(limits, std::move(sink), std::move(clock))
{
}

ObjectServer::~ObjectServer()
{
    stop();
}

void ObjectServer::addClass(std::shared_ptr<ClassFactory> factory)
{
    std::lock_guard lock(m_mutex);
    m_classes.push_back(std::move(factory));
}

void ObjectServer::setObjectCountHook(std::function<void(bool created)> hook)
{
    m_objectCountHook = std::move(hook);
}

namespace {

// Each connection takes three descriptors (its socket, and its thread's wake-up and epoll set), so
// the common soft limit of 1024 would cut the connections well below maxConnections: the soft limit
// goes up to what the system allows.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        qCWarning(lcCom).noquote() << QStringLiteral("cannot raise the open file limit above %1: %2")
                                          .arg(before)
                                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

bool ObjectServer::listen(const Options& options, QString* error)
{
    raiseOpenFileLimit();
    m_options = options;
    if (!m_options.channel.frameBudget)
        m_options.channel.frameBudget = &FrameBudget::process();
    // A peer is admitted by the object it creates: until then it sends a Create (or NvSocket's
    // question), nothing that needs a large frame.
    if (m_options.channel.maxFrameBytesBeforeObject == 0)
        m_options.channel.maxFrameBytesBeforeObject = FrameDecoder::BeforeAdmissionBytes;
    m_connections.setLimit(options.maxConnections);
    if (!m_listener.listen(options.address, options.port, error))
        return false;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    if (options.handOff) {
        QString why;
        if (m_handOffListener.listen(&why))
            m_handOffThread = std::thread([this] { handOffAcceptLoop(); });
        else
            qCWarning(lcCom).noquote()
                << QStringLiteral("%1; NvSocket relays to %2 instead of handing its clients over")
                       .arg(why, endpoint());
    }
    return true;
}

QString ObjectServer::handOffPath() const
{
    return m_handOffListener.isListening() ? m_handOffListener.path() : QString();
}

void ObjectServer::setClassLookup(ClassLookup lookup)
{
    m_lookup = std::move(lookup);
}

std::uint16_t ObjectServer::port() const
{
    return m_listener.port();
}

QString ObjectServer::endpoint() const
{
    return QStringLiteral("%1:%2").arg(m_options.address).arg(port());
}

void ObjectServer::acceptLoop()
{
    for (;;) {
        TcpSocket socket = m_listener.accept();
        if (!socket.isValid())
            return;
        const QString peer = socket.peerText();
        std::shared_ptr<Channel> channel = Channel::make(std::move(socket), m_options.channel);
        channel->setCreateHandler([this](Channel& c, const QString& clsid, const QString& progid) {
            return createObject(c, clsid, progid);
        });
        // NvSocket asks before it relays a client here: a port recorded by a server that was killed may
        // have come to this server of another programs' folder since.
        channel->setRelayHandler([this](Channel& c, const QString& clsid, const QString& registry) {
            // NvSocket asks before the Create it relays; later, a client it relays here could ask, and
            // is told nothing of this server's folder.
            if (c.exportedObjectCount() > 0)
                return CallResult::failure(
                    E_ACCESSDENIED, QStringLiteral("the Relay message comes before any object is created"),
                    kRelaySource);
            const QString whose = refusalOfOthersClient(clsid, registry, QStringLiteral("NvSocket relays"),
                                                        QStringLiteral("Endpoint"));
            return whose.isEmpty() ? CallResult() : CallResult::failure(E_ACCESSDENIED, whose, kRelaySource);
        });
        const auto started = m_connections.start(
            [this, channel] {
                serve(channel);
                logDrop(*channel, channel->peer());
            },
            // Weak: a finished connection's entry waits for the next one to be reaped, and its
            // channel, with its socket and what it read, is not kept for that long.
            [weak = std::weak_ptr<Channel>(channel)] {
                if (const auto channel = weak.lock())
                    channel->close(QStringLiteral("server stopping"));
            });
        if (started == ConnectionThreads::StartResult::Closed)
            return;
        if (started == ConnectionThreads::StartResult::Full)
            qCWarning(lcCom).noquote() << QStringLiteral("refusing %1: already %2 connections")
                                              .arg(peer)
                                              .arg(m_options.maxConnections);
    }
}

void ObjectServer::handOffAcceptLoop()
{
    for (;;) {
        // Woken at least each second to close the peer log's window when its minute is over, so the
        // summary of a flood is written then and not only at the next drop (nor only once the socket
        // is idle).
        LocalSocket local = m_handOffListener.accept(1000);
        if (!local.isValid() && m_handOffListener.isClosed())
            return;
        m_peerLog.tick();
        if (!local.isValid())
            continue;
        const qint64 uid = local.peerUid();
        if (uid != qint64(::getuid())) {
            m_peerLog.drop(PeerLog::Reason::BadHandOff,
                           QStringLiteral("local process %1").arg(local.peerPid()),
                           QStringLiteral("runs as user %1, not as this server's user %2; closed")
                               .arg(uid)
                               .arg(::getuid()));
            continue;
        }
        auto handedOver = std::make_shared<HandedOver>();
        handedOver->local = std::move(local);
        const auto started = m_connections.start([this, handedOver] { serveHandedOver(handedOver); },
                                                 [handedOver] {
                                                     std::lock_guard lock(handedOver->mutex);
                                                     handedOver->closed = true;
                                                     handedOver->local.shutdown();
                                                     if (const auto channel = handedOver->channel.lock())
                                                         channel->close(QStringLiteral("server stopping"));
                                                 });
        if (started == ConnectionThreads::StartResult::Started)
            continue;
        // The hand-off itself is not read: its socket goes when ours does, and NvSocket answers the client.
        handedOver->local.sendAll(
            QByteArray(1, started == ConnectionThreads::StartResult::Full ? HandOff::Full : HandOff::Refused),
            -1, 0);
        if (started == ConnectionThreads::StartResult::Closed)
            return;
        qCWarning(lcCom).noquote() << QStringLiteral(
                                          "refusing a client handed over by NvSocket: already %1 connections")
                                          .arg(m_options.maxConnections);
    }
}

void ObjectServer::serveHandedOver(const std::shared_ptr<HandedOver>& handedOver)
{
    // However this ends, the local connection closes now: NvSocket counts the client until it does,
    // and the thread's entry (which shares this state) may outlive the thread a while.
    struct CloseAtEnd
    {
        HandedOver& state;
        ~CloseAtEnd()
        {
            std::lock_guard lock(state.mutex);
            state.local.close();
            state.channel.reset();
        }
    } closeAtEnd{*handedOver};
    LocalSocket& local = handedOver->local;
    const QString from = QStringLiteral("NvSocket (process %1)").arg(local.peerPid());
    HandOff handOff;
    int fd = -1;
    QString error;
    if (!HandOff::read(local, m_options.handshakeMs, m_options.channel.maxFrameBytes, &handOff, &fd,
                       &error)) {
        // Cut off by this server stopping: no fault of the peer's.
        std::lock_guard lock(handedOver->mutex);
        if (!handedOver->closed)
            m_peerLog.drop(PeerLog::Reason::BadHandOff, from, error + QStringLiteral("; closed"));
        return;
    }
    if (!isTcpStream(fd)) {
        ::close(fd);
        m_peerLog.drop(PeerLog::Reason::BadHandOff, from,
                       QStringLiteral("handed over something that is not a TCP connection; refused"));
        local.sendAll(QByteArray(1, HandOff::Refused), -1, 0);
        return;
    }
    if (const QString whose = refusalOfOthersClient(handOff.clsid, handOff.registry,
                                                    QStringLiteral("handed over"), QStringLiteral("Handoff"));
        !whose.isEmpty()) {
        ::close(fd);
        m_peerLog.drop(PeerLog::Reason::BadHandOff, from, whose + QStringLiteral("; refused"));
        local.sendAll(QByteArray(1, HandOff::Refused), -1, 0);
        return;
    }
    TcpSocket client(fd);
    const QString peer = handOff.clientAddress.isEmpty() ? client.peerText() : handOff.clientAddress;
    Channel::Options options = m_options.channel;
    options.maxFrameBytes = std::min(options.maxFrameBytes, handOff.maxFrameBytes);
    options.frameTimeoutMs = std::min(options.frameTimeoutMs, handOff.frameMs);
    // NvSocket closes a client that takes none of what it is owed for its frame time limit.
    options.sendTimeoutMs = std::min(options.sendTimeoutMs, handOff.frameMs);
    std::shared_ptr<Channel> channel = Channel::make(std::move(client), options);
    channel->prime(handOff.received);
    auto creates = std::make_shared<std::atomic<int>>(0);
    channel->setCreateHandler([this, creates](Channel& c, const QString& clsid, const QString& progid) {
        // A client may have sent more behind a first Create that failed; NvSocket would have passed
        // none of it on, so nothing of it is served here either.
        if (*creates > 0 && c.exportedObjectCount() == 0) {
            c.close(QStringLiteral("%1: the first Create failed").arg(c.peer()));
            return CallResult::failure(E_ACCESSDENIED, QStringLiteral("the first Create failed"),
                                       kRelaySource);
        }
        CallResult result = createHandedOver(c, clsid, progid);
        ++*creates;
        return result;
    });
    {
        std::lock_guard lock(handedOver->mutex);
        if (handedOver->closed) {
            local.sendAll(QByteArray(1, HandOff::Refused), -1, 0);
            return;
        }
        // From here the client is ours: NvSocket lets go of its copy once it reads this.
        if (!local.sendAll(QByteArray(1, HandOff::Taken), -1, m_options.handshakeMs)) {
            m_peerLog.drop(PeerLog::Reason::BadHandOff, from,
                           QStringLiteral("did not take the answer to its hand-off of %1; closed").arg(peer));
            return;
        }
        handedOver->channel = channel;
    }
    serve(channel, creates.get());
    logDrop(*channel, peer);
}

void ObjectServer::logDrop(const Channel& channel, const QString& peer)
{
    const PeerLog::Reason reason = dropReason(channel.closeCause());
    if (reason == PeerLog::Reason::Count)
        return;
    // The channel's reasons name the peer first; the log line does that already.
    QString text = channel.closeReason();
    if (text.startsWith(channel.peer() + QLatin1Char(' ')))
        text = text.mid(channel.peer().size() + 1);
    m_peerLog.drop(reason, peer, text + QStringLiteral("; connection dropped"));
}

QString ObjectServer::refusalOfOthersClient(const QString& clsid, const QString& registry, const QString& how,
                                            const QString& entry) const
{
    const auto factory = findClass(clsid, QString());
    if (!factory || factory->info().instancing == Instancing::Internal)
        return QStringLiteral("%1 a client of class %2, which this server does not serve")
            .arg(how, clsid.isEmpty() ? QStringLiteral("(none named)") : clsid);
    // A registry kept in no file (a test's) names no programs' folder: the class is all there is to go by.
    const QString own = m_lookup.registryLocation();
    if (!own.isEmpty() && registry != own)
        return QStringLiteral(
                   "%1 a client admitted by %2, not by this server's %3 (a stale \"%4\" of another "
                   "programs' folder)")
            .arg(how, registry.isEmpty() ? QStringLiteral("(no registry named)") : registry, own, entry);
    return QString();
}

CallResult ObjectServer::createHandedOver(Channel& channel, const QString& clsid, const QString& progid)
{
    const Admission admission = m_lookup.find(clsid, progid);
    QString refusal;
    HRESULT hr = admission.hresult;
    if (Failed(hr))
        refusal = admission.description;
    else if (QHostAddress(admission.host) != QHostAddress(m_options.address) || admission.port != port()) {
        hr = E_ACCESSDENIED;
        refusal = QStringLiteral("Class %1 is served by another process; it needs a connection of its own")
                      .arg(admission.clsid);
    }
    if (!refusal.isEmpty()) {
        m_peerLog.drop(PeerLog::Reason::ClassRefused, channel.peer(), refusal);
        return CallResult::failure(hr, refusal, kRelaySource);
    }
    return createObject(channel, admission.clsid, QString());
}

void ObjectServer::serve(const std::shared_ptr<Channel>& channel, const std::atomic<int>* firstCreates)
{
    try {
        channel->setHomeThread(std::this_thread::get_id());
        // This thread reads the connection itself and runs each call as it reads it (Channel.h (6)).
        channel->setReadMode(Channel::ReadMode::HomeReads);
        channel->start();
        // A peer is here to create an object; one that does not within the time limit only holds a thread.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.handshakeMs);
        while (channel->isOpen() && channel->exportedObjectCount() == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                const QString text =
                    QStringLiteral("created no object within %1 ms").arg(m_options.handshakeMs);
                channel->close(channel->peer() + QLatin1Char(' ') + text);
                m_peerLog.drop(PeerLog::Reason::NoCreate, channel->peer(),
                               text + QStringLiteral("; connection dropped"));
                break;
            }
            if (!channel->waitAndProcess(static_cast<int>(left)))
                break;
            // NvSocket ends a connection whose first Create failed once the client has the answer;
            // a handed-over client is served by the same rule.
            if (firstCreates && *firstCreates > 0 && channel->exportedObjectCount() == 0) {
                channel->close(QStringLiteral("%1: the first Create failed").arg(channel->peer()));
                break;
            }
        }
        while (channel->waitAndProcess()) {
        }
    } catch (const std::exception& e) {
        // Requests are answered inside the channel; this is the thread's last line of defence.
        qCWarning(lcCom).noquote() << QStringLiteral("connection %1 ended by a failure: %2")
                                          .arg(channel->peer(), QString::fromUtf8(e.what()));
        channel->close(QString::fromUtf8(e.what()));
    }
    channel->releaseObjects();
}

std::shared_ptr<ClassFactory> ObjectServer::findClass(const QString& clsid, const QString& progid) const
{
    std::lock_guard lock(m_mutex);
    const QString id = ClassFactory::normalizeClsid(clsid);
    for (const auto& factory : m_classes) {
        if (!id.isEmpty() ? factory->clsid() == id
                          : factory->progId().compare(progid.trimmed(), Qt::CaseInsensitive) == 0)
            return factory;
    }
    return nullptr;
}

CallResult ObjectServer::createObject(Channel& channel, const QString& clsid, const QString& progid)
{
    const auto factory = findClass(clsid, progid);
    if (!factory || factory->info().instancing == Instancing::Internal)
        return CallResult::failure(
            REGDB_E_CLASSNOTREG, QStringLiteral("Class not registered: %1 %2").arg(clsid, progid).trimmed());
    std::shared_ptr<DispatchObject> object;
    try {
        object = factory->createObject();
    } catch (const ComError& e) {
        ErrorInfo info = e.info();
        if (info.source.isEmpty())
            info.source = factory->progId();
        return CallResult::failure(Failed(e.hresult()) ? e.hresult() : E_UNEXPECTED, info);
    } catch (const std::exception& e) {
        return CallResult::failure(E_UNEXPECTED, QString::fromUtf8(e.what()), factory->progId());
    }
    std::function<void()> onRelease;
    if (m_objectCountHook) {
        auto hook = m_objectCountHook;
        onRelease = [hook] { hook(false); };
        hook(true);
    }
    CallResult created;
    created.result = QVariant::fromValue(
        nv::ObjectRef{channel.exportObject(std::move(object), factory->progId(), onRelease)});
    return created;
}

void ObjectServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    m_listener.close();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    m_handOffListener.close();
    if (m_handOffThread.joinable())
        m_handOffThread.join();
    m_connections.closeAll();
    m_peerLog.writeTotals();
}

int ObjectServer::connectionCount() const
{
    return m_connections.activeCount();
}

} // namespace nv::com
