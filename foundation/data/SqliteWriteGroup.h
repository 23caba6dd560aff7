// Callers' single-statement writes to one database file of the embedded engine, committed together.
// Each pooled module writes on its own connection, and each of its statements committed on its own:
// one sync of the log per statement, and one hand-over of the file (SqliteWriteWait) per statement.
// With fifteen clients inserting at once the file did little but sync and change hands, and the
// fifteen ran no faster than one. Here the statements that arrive while the file is being written are
// run by one of their callers, the leader, on its own connection in one transaction, and cost one
// sync together:
//
//   - A text every statement of which only reads (to the engine: sqlite3_stmt_readonly) takes no turn
//     and waits for none: in write-ahead logging a reader and a writer do not wait for each other,
//     and a long query sent as a statement must not hold the writers up.
//   - A caller that finds no one writing through here writes alone, exactly as before (its statement
//     commits on its own): with one client nothing changes. Callers that come meanwhile queue.
//   - When the writer ends, the oldest caller queued leads the next group: it takes the queue (at
//     most 64), begins a transaction, runs each statement inside its own savepoint, and commits once.
//     A statement that fails inside the group is rolled back to its savepoint, and its caller runs
//     it again alone once the group is committed: what a failing statement leaves (an INSERT OR FAIL
//     keeps the rows before the one that failed) and its answer are then what they are alone, at any
//     timing. A statement that leaves a deferred foreign key reference pointing at no row fails so
//     (StatementGroup), and a commit that still fails on a constraint has each of its statements run
//     alone; the others go on. A group of the leader alone runs alone, as above.
//   - Every caller is answered after the commit returned: True only for a statement that is stored.
//     When the database could not be used (busy past the time-out, a full disk, a failing commit),
//     every caller whose statement was not stored is answered False with the reason. When a
//     statement failing on its own made the engine roll back the whole transaction (an ON CONFLICT
//     ROLLBACK rule, a trigger's RAISE(ROLLBACK)), it fails alone and the others run again.
//   - Each caller waits no longer than its own time-out counted from its arrival: for the turn, for
//     the statements before its own in a group, and for a busy file (a leader's wait for the file
//     ends at the time-out of the oldest caller of its group). A caller whose time-out runs out
//     before its statement began is answered with the busy failure it would get alone, at once, and
//     its statement is not run.
//
// Only a text that is one statement changing rows of the connection's main database is grouped:
// INSERT, UPDATE, DELETE or REPLACE, perhaps with comments and semicolons around it, and nothing that
// controls transactions, changes the schema, sets a pragma, attaches a database, uses a temporary
// object or asks the connection of its last changes. The engine decides (prepared with an authorizer
// watching), not a reading of the text. A statement of a caller runs on the leader's connection, so a
// caller is grouped only when its connection is as the leader's would run it: no temporary objects,
// the same switches for foreign keys and triggers, and, when a caller's text set any of them, the same
// values of the settings that change what a statement stores (deferred foreign keys, recursive
// triggers, check constraints, read-only use, the page limit, syncing, the order of unordered
// selects, trusted schema); a connection on which a text set any other setting (SqliteWriteWait
// notes them) is never grouped, as leader or member. Anything else (a batch, a text with its own
// transaction, a call inside a transaction, an upload group, a delta) writes on its own connection as
// before, and takes its turn for the file on SqliteWriteWait, as do writers of other processes.
//
// Threads. Every caller runs on its own thread inside its own DataLock job; a caller queued waits on
// its entry (shared with the leader, so a caller that gave up may leave first), holding its
// connection's lock and nothing else. The group's mutex is held only around
// the queue and the answers, never while a statement runs or anything else is waited for.
#pragma once

#include "foundation/data/CallerSql.h"

#include <QString>

#include <functional>

struct sqlite3;

namespace nv {

class SqliteWriteGroup
{
public:
    // Runs a caller's text (holding no NUL) on the current connection, `handle`, of the embedded
    // engine, inside the caller's DataLock job: in a group when it can be grouped, otherwise through
    // `alone`, which runs the text on the current connection as one batch.
    static CallerSql::Result run(sqlite3* handle, const QString& text,
                                 const std::function<CallerSql::Result()>& alone);
};

} // namespace nv
