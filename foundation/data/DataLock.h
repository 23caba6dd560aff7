// The data lock. On a thread serving a pooled module's call (ModuleConnection::Scope) a job runs at
// once on that thread, on the module's own connection, under that connection's lock. Elsewhere (the
// program opening its connection, tools, the client side's local mode) database work goes through the
// process's shared connection, which lives on one database thread (DbExecutor); holding the lock then
// means running on that thread:
//
//     bool done = DataLock::run([&] { if (!UseDatabase(db)) return false; ... ; return true; });
//
// A job runs whole before the next one starts, so a database switch and the statements that rely on
// it, put in one job, are one step. Jobs may nest (a worker called inside a job runs inline). The
// caller's thread waits; exceptions thrown by the job reach the caller. Never take another lock of
// the system inside a job (the pool's lock, for instance): the order is always theirs first.
#pragma once

#include "foundation/data/DbExecutor.h"
#include "foundation/data/ModuleConnection.h"

#include <utility>

namespace nv {

class DataLock
{
public:
    template <class Job> static auto run(Job&& job)
    {
        if (ModuleConnection* module = ModuleConnection::current())
            return module->run(std::forward<Job>(job));
        return executor().run(std::forward<Job>(job));
    }

    // True inside a job (on the database thread, or holding the bound module connection's lock).
    static bool held();

    // Names what the running job does (its statement) for the report of a caller that waited too
    // long; does nothing outside a job.
    static void setActivity(const QString& text);

    // The database thread, started on first use.
    static DbExecutor& executor();

    // Closes the shared connection and stops the database thread (at the end of the program; the
    // next use starts a new one). Called automatically when the application object goes away.
    static void shutdown();
};

} // namespace nv
