// The kind of socket connection the data layer makes; see SocketConnection.h.
#include "foundation/data/SocketConnection.h"

#include "foundation/core/Error.h"

#include <mutex>

namespace nv {

namespace {

std::mutex factoryMutex;
SocketConnectionFactory installedFactory;

// What a program that installed no kind gets: every use fails with the reason, nothing crashes.
class MissingSocketConnection : public SocketConnection
{
public:
    void connect(const QString& host, quint16 port, const QString&, const QString& progid) override
    {
        throw Error(QStringLiteral("cannot connect to %1 at %2:%3: this program installed no socket "
                                   "connection (ComSocketConnection::install at start-up)")
                        .arg(progid, host)
                        .arg(port));
    }
    void disconnect() override {}
    bool isConnected() const override { return false; }
    QVariant invoke(const QString& method, const QVariantList&) override
    {
        throw Error(
            QStringLiteral("cannot call %1: this program installed no socket connection").arg(method));
    }
};

} // namespace

std::unique_ptr<SocketConnection> newSocketConnection()
{
    SocketConnectionFactory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = installedFactory;
    }
    std::unique_ptr<SocketConnection> connection = factory ? factory() : nullptr;
    if (!connection)
        connection = std::make_unique<MissingSocketConnection>();
    return connection;
}

void setSocketConnectionFactory(SocketConnectionFactory factory)
{
    std::lock_guard lock(factoryMutex);
    installedFactory = std::move(factory);
}

} // namespace nv
