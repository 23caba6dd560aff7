// Handle on an object of the peer; see RemoteObject.h.
#include "comserver/RemoteObject.h"

#include "comserver/Channel.h"

namespace nv::com {

RemoteObject::RemoteObject(std::weak_ptr<Channel> channel, std::uint64_t id)
    : m_channel(std::move(channel)), m_id(id)
{
}

bool RemoteObject::isConnected() const
{
    // The handle holds only a weak reference, so a channel that no longer exists reads as not
    // connected.
    const auto channel = m_channel.lock();
    return channel && channel->pollOpen();
}

CallResult RemoteObject::call(const QVariant& method, const QVariantList& args, int timeoutMs) const
{
    const auto channel = m_channel.lock();
    // A null handle (id 0) or a vanished channel fails here without sending anything, and the
    // message names the method that was not called.
    if (!channel || m_id == 0)
        return CallResult::failure(
            RPC_E_DISCONNECTED,
            QStringLiteral("the object's connection is gone; %1 not called").arg(method.toString()));
    return channel->call(m_id, method, args, timeoutMs);
}

QVariant RemoteObject::invoke(const QVariant& method, const QVariantList& args, int timeoutMs) const
{
    // valueOrThrow turns a failed CallResult into a thrown ComError.
    return call(method, args, timeoutMs).valueOrThrow();
}

} // namespace nv::com
