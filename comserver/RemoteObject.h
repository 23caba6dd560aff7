// A callable handle on an object of the peer: a callback object a client passed in a call, or the
// object a client created. It can be kept after the call that brought it (the communication server
// keeps its clients' callback objects) and called from any thread; once the connection is gone a call
// fails with RPC_E_DISCONNECTED. Copies share the connection; the handle does not keep it open.
#pragma once

#include "comserver/CallResult.h"

#include <QMetaType>
#include <QVariant>

#include <cstdint>
#include <memory>

namespace nv::com {

class Channel;

class RemoteObject
{
public:
    RemoteObject() = default;
    RemoteObject(std::weak_ptr<Channel> channel, std::uint64_t id);

    bool isNull() const { return m_id == 0; }
    std::uint64_t id() const { return m_id; }
    bool isConnected() const;
    // The connection, while it exists.
    std::shared_ptr<Channel> channel() const { return m_channel.lock(); }

    // Late-bound call by name (or DISPID) with positional arguments; never throws.
    CallResult call(const QVariant& method, const QVariantList& args = {}, int timeoutMs = -1) const;
    // The same, giving the result or throwing ComError.
    QVariant invoke(const QVariant& method, const QVariantList& args = {}, int timeoutMs = -1) const;

    friend bool operator==(const RemoteObject& a, const RemoteObject& b)
    {
        return a.m_id == b.m_id && !a.m_channel.owner_before(b.m_channel) &&
               !b.m_channel.owner_before(a.m_channel);
    }

private:
    std::weak_ptr<Channel> m_channel;
    std::uint64_t m_id = 0;
};

} // namespace nv::com

Q_DECLARE_METATYPE(nv::com::RemoteObject)
