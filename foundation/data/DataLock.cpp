// The process-wide database thread; see DataLock.h.
#include "foundation/data/DataLock.h"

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
    std::lock_guard lock(executorMutex);
    return processExecutor && processExecutor->onExecutorThread();
}

void DataLock::setActivity(const QString& text)
{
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
    std::unique_ptr<DbExecutor> stopping;
    {
        std::lock_guard lock(executorMutex);
        stopping = std::move(processExecutor);
    }
    // Destroyed outside the mutex: its last jobs may still ask for the executor.
    stopping.reset();
}

} // namespace nv
