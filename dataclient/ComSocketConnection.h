// The data layer's socket connection over the call layer's client connection: connect through the
// socket server (or straight to a server's endpoint) and call the pooler by method name. A failing
// call throws nv::com::ComError (an nv::Error) with the server's description; its source and code
// are in the error. A program that reaches a pooler calls install() once at start-up.
#pragma once

#include "foundation/data/SocketConnection.h"

#include <memory>

namespace nv::com {
class ClientConnection;
}

namespace nv {

class ComSocketConnection : public SocketConnection
{
public:
    ComSocketConnection();
    ~ComSocketConnection() override;

    // Makes this the kind newSocketConnection gives (foundation/data/SocketConnection.h).
    static void install();

    void connect(const QString& host, quint16 port, const QString& clsid, const QString& progid) override;
    void disconnect() override;
    bool isConnected() const override;
    QVariant invoke(const QString& method, const QVariantList& args) override;

private:
    std::unique_ptr<com::ClientConnection> m_connection;
};

} // namespace nv
