// A pooled module's own database connection. While a Scope binds it to a thread, every DataLock job of
// that thread runs at once on that thread, on this connection, under this connection's lock: the data
// lock is per connection, so calls served by different modules run side by side, while a database
// switch and the statements relying on it stay one job that no other job on the connection
// interleaves with. Jobs nest (a worker inside a job runs inline).
//
// The connection is opened on first use from the process's settings (the engine, the SQL Server and
// its login, kept by SharedConnection when the process connects), so the per-process rules stay per
// process; when it cannot be opened the job fails with the usual DatabaseError and the next call
// tries again. A connection made from settings the process has since replaced is made again.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace nv {

struct ConnectionState;

class ModuleConnection
{
public:
    ModuleConnection();
    // Closes the connection's handles (from whatever thread ends the module).
    ~ModuleConnection();
    ModuleConnection(const ModuleConnection&) = delete;
    ModuleConnection& operator=(const ModuleConnection&) = delete;

    // Makes `connection` the one the current thread's DataLock jobs run on, until the scope ends.
    class Scope
    {
    public:
        explicit Scope(ModuleConnection& connection);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ModuleConnection* m_previous;
    };

    // The connection bound to the current thread, or null.
    static ModuleConnection* current();

    // A server serves before it has opened its database and set its password. While a StartupHold
    // lives, module jobs wait for it to end, as calls queued behind the opening did when one database
    // thread ran every job: a call that comes early is answered once the process is ready, not refused
    // for a password that is not set yet.
    class StartupHold
    {
    public:
        StartupHold();
        ~StartupHold();
        StartupHold(const StartupHold&) = delete;
        StartupHold& operator=(const StartupHold&) = delete;
    };

    template <class Job> auto run(Job&& job)
    {
        std::lock_guard lock(m_mutex);
        Holder holder(*this);
        if (m_depth == 1)
            prepare();
        return job();
    }
    // True when the current thread is inside a job of this connection.
    bool heldHere() const { return m_owner.load() == std::this_thread::get_id(); }

    ConnectionState& state() { return *m_state; }

private:
    // Before a job: takes the process's settings when they changed (SharedConnection::prepareModule).
    void prepare();

    struct Holder
    {
        explicit Holder(ModuleConnection& c) : connection(c)
        {
            if (connection.m_depth++ == 0)
                connection.m_owner = std::this_thread::get_id();
        }
        ~Holder()
        {
            if (--connection.m_depth == 0)
                connection.m_owner = std::thread::id();
        }
        ModuleConnection& connection;
    };

    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0; // under m_mutex
    std::unique_ptr<ConnectionState> m_state;
};

} // namespace nv
