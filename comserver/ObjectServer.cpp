// Loopback server of the call layer, one thread per connection; see ObjectServer.h.
#include "comserver/ObjectServer.h"

#include "comserver/ComLog.h"
#include "foundation/core/Variant.h"

#include <chrono>

namespace nv::com {

ObjectServer::ObjectServer() = default;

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

bool ObjectServer::listen(const Options& options, QString* error)
{
    m_options = options;
    m_connections.setLimit(options.maxConnections);
    if (!m_listener.listen(options.address, options.port, error))
        return false;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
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
        const auto started =
            m_connections.start([this, channel] { serve(channel); },
                                [channel] { channel->close(QStringLiteral("server stopping")); });
        if (started == ConnectionThreads::StartResult::Closed)
            return;
        if (started == ConnectionThreads::StartResult::Full)
            qCWarning(lcCom).noquote() << QStringLiteral("refusing %1: already %2 connections")
                                              .arg(peer)
                                              .arg(m_options.maxConnections);
    }
}

void ObjectServer::serve(const std::shared_ptr<Channel>& channel)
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
                channel->close(QStringLiteral("%1 created no object within %2 ms")
                                   .arg(channel->peer())
                                   .arg(m_options.handshakeMs));
                break;
            }
            if (!channel->waitAndProcess(static_cast<int>(left)))
                break;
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
    m_connections.closeAll();
}

int ObjectServer::connectionCount() const
{
    return m_connections.activeCount();
}

} // namespace nv::com
