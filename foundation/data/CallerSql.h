// A caller's SQL text (a client's statement, command or query, a till's upload statement) run on the
// current connection so that the caller's answer says what happened and the connection is left as the
// call found it. Every function runs inside a DataLock job, after the database switch.
//
//   - A text holding a NUL character is refused before anything of it runs: the engine and the
//     drivers read a text up to its first NUL, so "delete from t\0 where id = 3" would run as
//     "delete from t".
//   - After the text ran, the connection must be outside any transaction. A text that left one open
//     (a bare "begin", a failing statement after "begin", a savepoint) would keep every later write
//     of the connection uncommitted and every other writer of the database locked out: the
//     transaction is rolled back and the call fails, since what the text did inside it is undone. A
//     text that opens and commits its own transaction in full runs as ever.
//   - On SQL Server, a text that turned implicit transactions on ("set implicit_transactions on") or
//     row counts off ("set nocount on") has them turned back after it ran: left so, every later
//     caller's statement of the connection would begin a transaction that nobody commits, or a
//     delta's change of a row that is gone would pass for applied. The options are read with the
//     transaction count, so a call costs no round trip more. The same round trip sets a row limit
//     ("set rowcount N") back to none, which the server does not tell. Other session options are left
//     as the text set them.
//   - On the embedded engine, a text that is one statement changing rows may be committed together
//     with other callers' statements on the same file (SqliteWriteGroup); its answer is its own.
//   - A failure says whether the statement failed on its own (syntax, a duplicate key, a constraint)
//     or because the database could not be used: busy or locked past the wait, the connection lost, a
//     file that cannot be read or written. An upload batch skips the first kind and stops at the
//     second.
#pragma once

#include <QSqlDatabase>
#include <QString>

namespace nv {

class SqlStatement;

class CallerSql
{
public:
    enum class Outcome
    {
        Done,
        Failed,     // the statement failed on its own, or was refused; nothing of it stays
        Unavailable // the database could not be used (busy, locked, lost)
    };
    struct Result
    {
        Outcome outcome = Outcome::Done;
        QString reason; // empty when done
        bool done() const { return outcome == Outcome::Done; }
    };

    // "the text holds a NUL character at position N (of M characters); nothing of it was run", or
    // empty for a text without one. Positions count from 1.
    static QString nulRefusal(const QString& text);

    // Runs a statement text as one batch on the current connection: refused when it holds a NUL;
    // afterwards a transaction it left open is rolled back and the run fails.
    static Result execute(const QString& text);

    // Whether a failed statement failed on its own or met a database it could not use.
    static Outcome classify(const SqlStatement& statement);
    // The same for an engine's extended result code of the embedded engine.
    static Outcome classifySqliteCode(int code);

    // Whether the current connection is inside a transaction.
    static bool inTransaction(const QSqlDatabase& db);
    // After a caller's text ran: when it left the connection inside a transaction, rolls that back
    // and gives the reason to fail the call with; on SQL Server, turns implicit transactions and
    // nocount off when the text turned them on (asked with the transaction count, in the same round
    // trip, which also sets the row limit back to none). Empty when the connection is as the call
    // found it.
    static QString leaveAsFound(const QSqlDatabase& db);

    // A failing text and the reason, to stderr and to the operation log (while it is switched on).
    static void logFailure(const QString& what, const QString& text, const QString& reason);
};

} // namespace nv
