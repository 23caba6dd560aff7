// A pooled module's own connection; see ModuleConnection.h.
#include "foundation/data/ModuleConnection.h"

#include "foundation/data/ConnectionState.h"

#include <atomic>

namespace nv {

namespace {
thread_local ModuleConnection* boundConnection = nullptr;
std::atomic<int> moduleCount{0};
} // namespace

ModuleConnection::ModuleConnection() : m_state(std::make_unique<ConnectionState>())
{
    m_state->connectionName = QStringLiteral("nv.module.%1").arg(++moduleCount);
}

ModuleConnection::~ModuleConnection()
{
    std::lock_guard lock(m_mutex);
    SharedConnection::closeState(*m_state);
}

void ModuleConnection::prepare()
{
    SharedConnection::prepareModule(*m_state);
}

ModuleConnection::Scope::Scope(ModuleConnection& connection) : m_previous(boundConnection)
{
    boundConnection = &connection;
}

ModuleConnection::Scope::~Scope()
{
    boundConnection = m_previous;
}

ModuleConnection* ModuleConnection::current()
{
    return boundConnection;
}

} // namespace nv
