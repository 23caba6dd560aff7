// A caller's SQL text on the current connection; see CallerSql.h.
#include "foundation/data/CallerSql.h"

#include "foundation/core/OperLog.h"
#include "foundation/data/DataLog.h"
#include "foundation/data/OdbcBatchResults.h"
#include "foundation/data/SharedConnection.h"
#include "foundation/data/SilentAbort.h"
#include "foundation/data/SqliteHandle.h"
#include "foundation/data/SqliteWriteGroup.h"
#include "foundation/data/TexecMssql.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace nv {

namespace {

const QString LogFolder = QStringLiteral("Log\\");

// SQL Server's numbers for a statement that met other sessions rather than its own fault: chosen as
// the victim of a deadlock, and a lock wait that ran out (with SET LOCK_TIMEOUT).
const QStringList BusyServerErrors = {QStringLiteral("1205"), QStringLiteral("1222")};

// The session options of SQL Server that a caller's text may turn on and that would harm the calls
// after it on the same connection, each with its @@OPTIONS bit and the statement that turns it off.
struct SessionOption
{
    int bit;
    const char* name;
    const char* off;
};
const SessionOption HarmfulOptions[] = {
    // The next statement that reads or writes a table begins a transaction that stays open until
    // committed: the next caller's writes are rolled back and its call fails.
    {2, "implicit transactions", "set implicit_transactions off"},
    // No statement tells how many rows it changed: a delta's change whose row is gone would pass for
    // applied, and the till's change would be lost.
    {512, "nocount", "set nocount off"},
};

// What a caller's text may have left on the server's session: the count of open transactions and the
// session's options, asked in one round trip; a count of -1 when they cannot be asked. The same round
// trip sets the row limit back to none: SQL Server tells nobody the limit a text set ("set rowcount
// 1"), and left so it would cut every later caller's query, update and delete on the connection.
struct ServerSession
{
    int transactionCount = -1;
    int options = 0;
};

ServerSession serverSession(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    const QString text = QStringLiteral("select @@TRANCOUNT, @@OPTIONS; set rowcount 0");
    if (!query.exec(text) || !query.next())
        return {};
    const ServerSession session{query.value(0).toInt(), query.value(1).toInt()};
    // Read to its end: a result left unread is cancelled, which costs the ODBC driver a round trip.
    while (query.next()) {
    }
    for (const OdbcBatchResults::Failure& failure : OdbcBatchResults::stepThroughRest(query))
        qCWarning(lcData).noquote() << QStringLiteral("the connection's row limit could not be set back "
                                                      "(%1): %2")
                                           .arg(text, failure.message);
    return session;
}

// Whether the connection of a caller's text is SQL Server's and still linked.
bool onLinkedServer(const QSqlDatabase& db)
{
    return !sqliteHandleOf(db) && SharedConnection::engine() == DbEngine::SqlServer &&
           !SharedConnection::linkLost(); // a lost link took the server's session with it
}

// Rolls back the transaction the connection is inside; the reason to fail the call with.
QString rollBack(const QSqlDatabase& db)
{
    QString failure;
    if (sqlite3* handle = sqliteHandleOf(db)) {
        char* message = nullptr;
        if (sqlite3_exec(handle, "rollback", nullptr, nullptr, &message) != SQLITE_OK)
            failure = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errmsg(handle));
        sqlite3_free(message);
    } else {
        QSqlQuery rollback(db);
        rollback.setForwardOnly(true);
        if (!rollback.exec(QStringLiteral("rollback transaction")))
            failure = rollback.lastError().text();
    }
    if (failure.isEmpty() && !CallerSql::inTransaction(db))
        return QStringLiteral("the statements left a transaction open; it was rolled back, and what they did "
                              "inside it is undone");
    return QStringLiteral("the statements left a transaction open, and it could not be rolled back (%1)")
        .arg(failure.isEmpty() ? QStringLiteral("it is still open") : failure);
}

} // namespace

QString CallerSql::nulRefusal(const QString& text)
{
    const qsizetype at = text.indexOf(QChar(0));
    if (at < 0)
        return QString();
    return QStringLiteral("the text holds a NUL character at position %1 (of %2 characters); nothing of it "
                          "was run")
        .arg(at + 1)
        .arg(text.size());
}

CallerSql::Outcome CallerSql::classifySqliteCode(int code)
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
        return Outcome::Unavailable;
    default:
        return Outcome::Failed;
    }
}

CallerSql::Outcome CallerSql::classify(const SqlStatement& statement)
{
    if (statement.LastEngineCode != 0)
        return classifySqliteCode(statement.LastEngineCode);
    if (SharedConnection::engine() != DbEngine::SqlServer)
        return Outcome::Failed;
    if (SharedConnection::linkLost())
        return Outcome::Unavailable;
    // A statement stopped by the statement time-out waited for other sessions' locks, as SQL Server
    // waits for a lock without end unless told otherwise.
    if (statement.LastError.contains(QLatin1String("timeout expired"), Qt::CaseInsensitive))
        return Outcome::Unavailable;
    for (const QString& code : statement.LastNativeCode.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (BusyServerErrors.contains(code.trimmed()))
            return Outcome::Unavailable;
    return Outcome::Failed;
}

bool CallerSql::inTransaction(const QSqlDatabase& db)
{
    if (sqlite3* handle = sqliteHandleOf(db))
        return sqlite3_get_autocommit(handle) == 0;
    return onLinkedServer(db) && serverSession(db).transactionCount > 0;
}

QString CallerSql::leaveAsFound(const QSqlDatabase& db)
{
    if (!onLinkedServer(db))
        return inTransaction(db) ? rollBack(db) : QString();
    // Every call leaves these options off, as the session was opened: set here, an option is the
    // caller's own doing.
    const ServerSession session = serverSession(db);
    QStringList reasons;
    if (session.transactionCount > 0)
        reasons << rollBack(db);
    QStringList names;
    QStringList offs;
    for (const SessionOption& option : HarmfulOptions) {
        if (session.options & option.bit) {
            names << QString::fromLatin1(option.name);
            offs << QString::fromLatin1(option.off);
        }
    }
    if (!offs.isEmpty()) {
        QSqlQuery off(db);
        off.setForwardOnly(true);
        if (!off.exec(offs.join(QStringLiteral("; "))))
            reasons << QStringLiteral("the statements turned %1 on, and it could not be turned off (%2)")
                           .arg(names.join(QStringLiteral(" and ")), off.lastError().text());
    }
    return reasons.join(QLatin1Char('\n'));
}

CallerSql::Result CallerSql::execute(const QString& text)
{
    const QString refusal = nulRefusal(text);
    if (!refusal.isEmpty())
        return {Outcome::Failed, refusal};
    const QSqlDatabase db = SharedConnection::database();
    const auto alone = [&] {
        QSqlQuery query(db);
        TexecMssql statement(&query, text);
        try {
            statement.Execute();
        } catch (const SilentAbort&) {
            return Result{classify(statement), statement.LastError};
        }
        return Result{};
    };
    sqlite3* handle = sqliteHandleOf(db);
    Result result = handle ? SqliteWriteGroup::run(handle, text, alone) : alone();
    const QString left = leaveAsFound(db);
    if (!left.isEmpty()) {
        if (result.done())
            result = {Outcome::Failed, left};
        else
            result.reason += QStringLiteral("\n") + left;
    }
    return result;
}

void CallerSql::logFailure(const QString& what, const QString& text, const QString& reason)
{
    qCWarning(lcData).noquote() << QStringLiteral("%1 failed on %2: %3; %1: %4")
                                       .arg(what, SharedConnection::describe(), reason, text);
    if (!writeOperLogStatement(LogFolder, text, reason) && operLogIsOn(LogFolder))
        qCWarning(lcData).noquote()
            << QStringLiteral("the operation log could not be written; failing %1: %2").arg(what, text);
}

} // namespace nv
