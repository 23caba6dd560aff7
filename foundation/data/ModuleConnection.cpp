// A pooled module's own connection; see ModuleConnection.h.
#include "foundation/data/ModuleConnection.h"

#include "foundation/data/ConnectionState.h"

#include <atomic>
#include <chrono>
#include <condition_variable>

namespace nv {

namespace {
// This is set and restored by Scope; each thread sees only its own binding.
thread_local ModuleConnection* boundConnection = nullptr;
// Numbers the connection names across threads: the first module made is "nv.module.1", the second
// "nv.module.2".
std::atomic<int> moduleCount{0};

std::mutex startupMutex;
std::condition_variable startupEnded;
// The atomic read lets waitForStartup skip the lock when nothing holds. Changing the count under
// the mutex keeps a waiter from missing the notify between its check and its wait.
std::atomic<int> startupHolds{0}; // changed under startupMutex

void waitForStartup()
{
    if (startupHolds.load() == 0)
        return;
    // Bounded: a start-up held by a box on the screen (a failed connection) lets calls go on, offline.
    std::unique_lock lock(startupMutex);
    // The predicate is checked under the lock, and the wait returns after 60 seconds even if holds
    // remain.
    startupEnded.wait_for(lock, std::chrono::seconds(60), [] { return startupHolds == 0; });
}
} // namespace

ModuleConnection::ModuleConnection() : m_state(std::make_unique<ConnectionState>())
{
    m_state->connectionName = QStringLiteral("nv.module.%1").arg(++moduleCount);
}

ModuleConnection::~ModuleConnection()
{
    // Takes the connection's lock so the handles are not closed while a job runs on them from
    // another thread.
    std::lock_guard lock(m_mutex);
    SharedConnection::closeState(*m_state);
}

void ModuleConnection::prepare()
{
    // Waits first so the settings taken are those of a process that has finished starting.
    waitForStartup();
    SharedConnection::prepareModule(*m_state);
}

// Keeps the previous binding so nested scopes restore it when they end.
ModuleConnection::Scope::Scope(ModuleConnection& connection) : m_previous(boundConnection)
{
    boundConnection = &connection;
}

ModuleConnection::Scope::~Scope()
{
    boundConnection = m_previous;
}

ModuleConnection::StartupHold::StartupHold()
{
    std::lock_guard lock(startupMutex);
    ++startupHolds;
}

ModuleConnection::StartupHold::~StartupHold()
{
    {
        std::lock_guard lock(startupMutex);
        --startupHolds;
    }
    // Notifies after releasing the lock; waiters wake only to a count of zero, which comes when
    // the last hold ends.
    startupEnded.notify_all();
}

ModuleConnection* ModuleConnection::current()
{
    return boundConnection;
}

} // namespace nv
