// The process-wide data lock. All database work of the process goes through one shared connection
// that lives on one database thread (DbExecutor); holding the lock means running on that thread:
//
//     bool done = DataLock::run([&] { if (!UseDatabase(db)) return false; ... ; return true; });
//
// A job runs whole before the next one starts, so a database switch and the statements that rely on
// it, put in one job, are one step. Jobs may nest (a worker called inside a job runs inline). The
// caller's thread waits; exceptions thrown by the job reach the caller. Never take another lock of
// the system inside a job (the pool's lock, for instance): the order is always theirs first.
#pragma once

#include "foundation/data/DbExecutor.h"

#include <utility>

namespace nv {

class DataLock
{
public:
    template <class Job> static auto run(Job&& job) { return executor().run(std::forward<Job>(job)); }

    // True on the database thread, that is inside a job.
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
