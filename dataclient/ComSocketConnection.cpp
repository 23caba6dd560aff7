// The data layer's socket connection over the call layer; see ComSocketConnection.h.
#include "dataclient/ComSocketConnection.h"

#include "comserver/ClientConnection.h"

namespace nv {

// Each instance owns its own client connection, made at construction. Every method forwards to it.
ComSocketConnection::ComSocketConnection() : m_connection(std::make_unique<com::ClientConnection>()) {}

ComSocketConnection::~ComSocketConnection() = default;

void ComSocketConnection::install()
{
    // Each call of the registered factory makes a new ComSocketConnection that is not yet
    // connected.
    setSocketConnectionFactory([] { return std::make_unique<ComSocketConnection>(); });
}

void ComSocketConnection::connect(const QString& host, quint16 port, const QString& clsid,
                                  const QString& progid)
{
    m_connection->connect(host, port, clsid, progid);
}

void ComSocketConnection::disconnect()
{
    m_connection->disconnect();
}

bool ComSocketConnection::isConnected() const
{
    return m_connection->isConnected();
}

QVariant ComSocketConnection::invoke(const QString& method, const QVariantList& args)
{
    // A failing call's error, thrown by the client connection, passes through unchanged.
    return m_connection->invoke(method, args);
}

} // namespace nv
