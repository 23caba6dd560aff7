// A connection to a data exchange server's pooler through the socket server: connect by class id
// and program identifier, then call the pooler's operations late-bound by name. The data layer codes
// against this interface; the call layer provides the real one (NewSocketConnection), tests a fake.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>

namespace nv {

class SocketConnection
{
public:
    virtual ~SocketConnection() = default;
    // Throws std::exception (the call layer's error) with a message naming the peer.
    virtual void connect(const QString& host, quint16 port, const QString& clsid, const QString& progid) = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;
    // The method's result; a failing call throws the call layer's error (description and source).
    virtual QVariant invoke(const QString& method, const QVariantList& args) = 0;
};

using SocketConnectionFactory = std::function<std::unique_ptr<SocketConnection>()>;

// A new, unconnected socket connection of the installed kind (the call layer's by default).
std::unique_ptr<SocketConnection> NewSocketConnection();
// Replaces the kind NewSocketConnection makes (tests); an empty factory restores the default.
void SetSocketConnectionFactory(SocketConnectionFactory factory);

} // namespace nv
