// A connection to a data exchange server's pooler through the socket server: connect by class id
// and program identifier, then call the pooler's operations late-bound by name. The data layer codes
// against this interface only; the call layer sits above it, so each program that reaches a pooler
// installs the real kind at start-up (dataclient/ComSocketConnection.h, ComSocketConnection::install)
// as it installs its data-message handler, and tests install a fake.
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

// A new, unconnected socket connection of the installed kind. Never null: in a program that installed
// no kind it is one whose connect and invoke throw nv::Error saying so.
std::unique_ptr<SocketConnection> newSocketConnection();
// Installs the kind newSocketConnection makes (at start-up; tests); an empty factory uninstalls it.
void setSocketConnectionFactory(SocketConnectionFactory factory);

} // namespace nv
