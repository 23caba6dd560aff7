// Statements of one caller run as a group in one transaction of the embedded engine, with a savepoint
// per statement: a statement that fails on its own is rolled back to its savepoint (nothing of it
// stays, the rest of the group does), and the group pays one commit instead of one per statement.
// Used inside one DataLock job, after the database switch, on the embedded engine only.
//
// A statement that leaves a deferred foreign key reference pointing at no row fails there, as an
// immediate one does: left to the commit, it would fail the whole group.
//
// The group takes the database's write lock when it begins (waiting the busy time-out for another
// writer), so it never meets a busy database half-way. A statement that would end or nest the group's
// transaction itself (BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE, or ATTACH and DETACH, which cannot
// run inside one) is stopped by the engine's authorizer before that part of it runs and handed back
// as RunsAlone: whatever ran of its text is rolled back to its savepoint, and the caller commits the
// group, runs the text alone (CallerSql::execute) and begins a new group.
#pragma once

#include "foundation/data/CallerSql.h"

#include <QString>

struct sqlite3;

namespace nv {

class StatementGroup
{
public:
    enum class Outcome
    {
        Done,
        Failed,      // failed on its own: rolled back to its savepoint, the group goes on
        RunsAlone,   // controls transactions: nothing of it stays; run it outside the group
        Unavailable, // the database could not be used: the whole group is rolled back and over
        // Failed on its own, and the engine rolled back the group's whole transaction with it (an ON
        // CONFLICT ROLLBACK rule, a trigger's RAISE(ROLLBACK)): nothing of the group stays and the
        // group is over; the reason is the statement's own.
        FailedWithGroup,
    };
    struct Result
    {
        Outcome outcome = Outcome::Done;
        QString reason;
    };

    // True when the current connection is of the embedded engine.
    static bool available();

    // On the current connection. Nothing is begun yet.
    StatementGroup();
    // Rolls back a group still open (a caller that left by an exception).
    ~StatementGroup();
    StatementGroup(const StatementGroup&) = delete;
    StatementGroup& operator=(const StatementGroup&) = delete;

    // Begins the group's transaction, taking the write lock: Done, or Unavailable when the database
    // stayed busy past the wait or cannot be used.
    Result begin();
    // Runs one statement text inside the group (a text with a NUL is Failed, nothing run).
    Result run(const QString& text);
    // Commits the group: Done, or Unavailable (the group is rolled back), or FailedWithGroup when the
    // commit failed on a constraint (the group is rolled back; its statements are to run one by one,
    // each failing or stored on its own).
    Result commit();
    bool open() const { return m_open; }

private:
    // Runs one of the group's own statements; empty, or the engine's message with *code set.
    QString exec(const char* sql, int* code = nullptr);
    Result giveUp(const QString& reason);
    // Whether a foreign key reference checked at commit points at no row.
    bool pendingForeignKeys() const;

    sqlite3* m_handle = nullptr;
    bool m_open = false;
    // Set while a caller's statement is being prepared, so the authorizer refuses transaction control;
    // set by the authorizer when it refused.
    struct Guard
    {
        bool on = false;
        bool refused = false;
    } m_guard;
    static int authorize(void* guard, int action, const char*, const char*, const char*, const char*);
};

} // namespace nv
