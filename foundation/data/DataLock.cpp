// The process-wide database thread; see DataLock.h.
#include "foundation/data/DataLock.h"

#include "foundation/data/SharedConnection.h"

#include <QCoreApplication>

#include <memory>
#include <mutex>

namespace nv {

namespace {

std::mutex executorMutex;
std::unique_ptr<DbExecutor> processExecutor;
bool cleanupRegistered = false;

void shutdownAtExit()
{
    DataLock::shutdown();
}

} // namespace

DbExecutor& DataLock::executor()
{
    std::lock_guard lock(executorMutex);
    if (!processExecutor) {
        processExecutor = std::make_unique<DbExecutor>();
        // Close the connection while Qt is still there to close it.
        if (!cleanupRegistered && QCoreApplication::instance()) {
            qAddPostRoutine(shutdownAtExit);
            cleanupRegistered = true;
        }
    }
    return *processExecutor;
}

bool DataLock::held()
{
    if (ModuleConnection* module = ModuleConnection::current())
        return module->heldHere();
    std::lock_guard lock(executorMutex);
    return processExecutor && processExecutor->onExecutorThread();
}

void DataLock::setActivity(const QString& text)
{
    // A module's connection serves one call at a time (the pool leases it whole): no one waits on it.
    if (ModuleConnection::current())
        return;
    DbExecutor* executor = nullptr;
    {
        std::lock_guard lock(executorMutex);
        if (processExecutor && processExecutor->onExecutorThread())
            executor = processExecutor.get();
    }
    if (executor)
        executor->setActivity(text);
}

void DataLock::shutdown()
{
    DbExecutor* running = nullptr;
    {
        std::lock_guard lock(executorMutex);
        running = processExecutor.get();
    }
    // The connection is closed on its own thread; module connections follow at their next use.
    if (running)
        running->run([] { SharedConnection::close(); });
    std::unique_ptr<DbExecutor> stopping;
    {
        std::lock_guard lock(executorMutex);
        stopping = std::move(processExecutor);
    }
    // Destroyed outside the mutex: its last jobs may still ask for the executor.
    stopping.reset();
}

} // namespace nv
