// The kind of socket connection the data layer makes; see SocketConnection.h.
#include "foundation/data/SocketConnection.h"

#include "foundation/data/ComSocketConnection.h"

#include <mutex>

namespace nv {

namespace {
std::mutex factoryMutex;
SocketConnectionFactory installedFactory;
} // namespace

std::unique_ptr<SocketConnection> NewSocketConnection()
{
    SocketConnectionFactory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = installedFactory;
    }
    if (factory)
        return factory();
    return std::make_unique<ComSocketConnection>();
}

void SetSocketConnectionFactory(SocketConnectionFactory factory)
{
    std::lock_guard lock(factoryMutex);
    installedFactory = std::move(factory);
}

} // namespace nv
