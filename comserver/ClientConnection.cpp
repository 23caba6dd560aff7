// Client end of a connection; see ClientConnection.h.
#include "comserver/ClientConnection.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QThread>

namespace nv::com {

ClientConnection::ClientConnection() = default;

ClientConnection::~ClientConnection()
{
    // Closes the channel and schedules the poster's deletion, so a destroyed connection leaves no
    // notifier behind.
    disconnect();
}

void ClientConnection::connect(const QString& host, std::uint16_t port, const QString& clsid,
                               const QString& progid, const Options& options)
{
    // Any earlier channel, object id and poster are dropped before the new attempt, so a failed
    // connect leaves the object disconnected.
    disconnect();
    QString error;
    TcpSocket socket = TcpSocket::connectTo(host, port, options.connectTimeoutMs, &error);
    if (!socket.isValid())
        throw ComError(E_FAIL, error);
    auto channel = Channel::make(std::move(socket), options.channel);
    channel->setHomeThread(std::this_thread::get_id());
    // A caller waiting alone reads its own reply; callbacks make the reader thread read for good.
    channel->setReadMode(Channel::ReadMode::CallerReads);
    // A poster is made only when this thread has an event dispatcher. The notifier queues
    // processIncoming() onto the poster, which lives in this thread. It holds the channel weakly,
    // so a call still queued after disconnect finds no channel and does nothing.
    if (QThread::currentThread()->eventDispatcher()) {
        m_poster = new QObject();
        QObject* poster = m_poster;
        std::weak_ptr<Channel> weak = channel;
        channel->setIncomingNotifier([poster, weak] {
            QMetaObject::invokeMethod(
                poster,
                [weak] {
                    if (auto c = weak.lock())
                        c->processIncoming();
                },
                Qt::QueuedConnection);
        });
    }
    // The channel is started before create(), which waits for the creation reply on it.
    channel->start();
    const CallResult created = channel->create(clsid, progid, options.connectTimeoutMs);
    if (!created.succeeded()) {
        channel->close(QStringLiteral("creation failed"));
        // The channel is stored before disconnect() so that the failure path also clears the
        // notifier, releases exported objects and disposes of the poster.
        m_channel = channel;
        disconnect();
        throw ComError(created.hresult, created.error);
    }
    // Only an ObjectRef answer is accepted; its id becomes the target of every later call() and of
    // object().
    if (created.result.typeId() != qMetaTypeId<nv::ObjectRef>()) {
        channel->close(QStringLiteral("no object reference"));
        m_channel = channel;
        disconnect();
        throw ComError(E_UNEXPECTED,
                       QStringLiteral("%1:%2 answered the creation of %3 without an object reference")
                           .arg(host)
                           .arg(port)
                           .arg(clsid.isEmpty() ? progid : clsid));
    }
    m_channel = std::move(channel);
    m_objectId = created.result.value<nv::ObjectRef>().id;
    m_callTimeoutMs = options.callTimeoutMs;
}

void ClientConnection::disconnect()
{
    if (m_channel) {
        // The notifier is cleared first so that nothing posts to the poster after it is scheduled
        // for deletion.
        m_channel->setIncomingNotifier({});
        m_channel->close(QStringLiteral("disconnected by the client"));
        m_channel->releaseObjects();
        m_channel.reset();
    }
    if (m_poster) {
        // deleteLater() leaves the deletion to the event loop of the thread the poster lives in.
        m_poster->deleteLater();
        m_poster = nullptr;
    }
    m_objectId = 0;
}

bool ClientConnection::isConnected() const
{
    // Needs both a channel and the channel's own report of being open.
    return m_channel && m_channel->pollOpen();
}

CallResult ClientConnection::call(const QVariant& method, const QVariantList& args)
{
    // Without a channel, the method is not called and a failed result naming it is returned rather
    // than thrown, matching the never-throws rule of call().
    if (!m_channel)
        return CallResult::failure(RPC_E_DISCONNECTED,
                                   QStringLiteral("not connected; %1 not called").arg(method.toString()));
    return m_channel->call(m_objectId, method, args, m_callTimeoutMs);
}

QVariant ClientConnection::invoke(const QVariant& method, const QVariantList& args)
{
    return call(method, args).valueOrThrow();
}

nv::ObjectRef ClientConnection::registerCallback(std::shared_ptr<DispatchObject> object,
                                                 const QString& source)
{
    // Unlike call(), registration without a channel throws, since no usable reference could be
    // returned.
    if (!m_channel)
        throw ComError(RPC_E_DISCONNECTED, QStringLiteral("not connected; no callback can be registered"));
    return nv::ObjectRef{m_channel->exportObject(std::move(object), source)};
}

void ClientConnection::processIncoming()
{
    if (m_channel)
        m_channel->processIncoming();
}

RemoteObject ClientConnection::object() const
{
    // The handle shares the current channel; before connect or after disconnect it holds a null
    // channel and object id 0.
    return RemoteObject(m_channel, m_objectId);
}

} // namespace nv::com
