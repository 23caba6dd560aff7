// What a method learns about the call it is running: the connection the call came in on (for calling
// back the callback objects the caller passed, see RemoteObject) and the class's program identifier.
// In-process calls have no connection.
#pragma once

#include "comserver/RemoteObject.h"

#include <QString>
#include <QVariant>

#include <memory>

namespace nv::com {

class Channel;

class CallContext
{
public:
    CallContext() = default;
    CallContext(std::shared_ptr<Channel> channel, QString source)
        : m_channel(std::move(channel)), m_source(std::move(source))
    {
    }

    const std::shared_ptr<Channel>& channel() const { return m_channel; }
    const QString& source() const { return m_source; }

    // A callable handle on a callback object the caller passed (an nv::ObjectRef argument). Throws
    // ComError(DISP_E_TYPEMISMATCH) when the value is no object reference or the call is in-process.
    RemoteObject remoteObject(const QVariant& reference) const;

private:
    std::shared_ptr<Channel> m_channel;
    QString m_source;
};

} // namespace nv::com
