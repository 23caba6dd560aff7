// A caller's SQL text on the current connection; see CallerSql.h.
#include "foundation/data/CallerSql.h"

#include "foundation/core/OperLog.h"
#include "foundation/data/DataLog.h"
#include "foundation/data/SharedConnection.h"
#include "foundation/data/SilentAbort.h"
#include "foundation/data/SqliteHandle.h"
#include "foundation/data/SqliteWriteGroup.h"
#include "foundation/data/TexecMssql.h"

#include <QSqlError>
#include <QSqlQuery>

namespace nv {

namespace {

const QString LogFolder = QStringLiteral("Log\\");

// SQL Server's numbers for a statement that met other sessions rather than its own fault: chosen as
// the victim of a deadlock, and a lock wait that ran out (with SET LOCK_TIMEOUT).
const QStringList BusyServerErrors = {QStringLiteral("1205"), QStringLiteral("1222")};

// The server's count of open transactions on the connection; -1 when it cannot be asked.
int serverTransactionCount(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select @@TRANCOUNT")) || !query.next())
        return -1;
    return query.value(0).toInt();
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
    if (SharedConnection::engine() != DbEngine::SqlServer || SharedConnection::linkLost())
        return false; // a lost link took the server's session, and its transaction, with it
    return serverTransactionCount(db) > 0;
}

QString CallerSql::rollBackLeftTransaction(const QSqlDatabase& db)
{
    if (!inTransaction(db))
        return QString();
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
    QString reason = QStringLiteral("the statements left a transaction open; it was rolled back, and what "
                                    "they did inside it is undone");
    if (!failure.isEmpty() || inTransaction(db))
        reason = QStringLiteral("the statements left a transaction open, and it could not be rolled back "
                                "(%1)")
                     .arg(failure.isEmpty() ? QStringLiteral("it is still open") : failure);
    return reason;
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
    const QString left = rollBackLeftTransaction(db);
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
