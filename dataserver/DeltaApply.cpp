// Running delta statements in one transaction on the shared connection.
#include "dataserver/DeltaApply.h"

#include "dataserver/DataServerLog.h"
#include "dataserver/DeltaSql.h"
#include "foundation/core/OperLog.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DataWorkers.h"
#include "foundation/data/DatabaseError.h"
#include "foundation/data/SharedConnection.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>

namespace nv::dataserver {

namespace {

const QString LogFolder = QStringLiteral("Log\\");

// Runs one statement of a delta and judges its effect: a modify must change a row (otherwise the
// till's change would be lost while the call reports success); a delete whose row is gone already
// leaves the table as the till wants it, so it is only a warning.
bool runStatement(QSqlDatabase& db, const DeltaStatement& statement)
{
    DataLock::setActivity(statement.sql);
    QSqlQuery query(db);
    query.setForwardOnly(true); // a plain batch, no server cursor
    if (!query.exec(statement.sql)) {
        const QString reason = query.lastError().text();
        qCWarning(lcDataServer).noquote()
            << "delta statement failed:" << reason << "; statement:" << statement.sql;
        writeOperLogStatement(LogFolder, statement.sql, reason);
        return false;
    }
    if (query.numRowsAffected() != 0)
        return true; // a row changed, or the driver cannot tell (-1)
    const QString missing = QStringLiteral("no row of %1 has %2 = %3")
                                .arg(statement.table, statement.keyField, statement.keyText);
    if (statement.kind == RowState::Modified) {
        const QString reason = missing + QStringLiteral(": the change matched no row; nothing of the delta "
                                                        "is applied");
        qCWarning(lcDataServer).noquote() << "delta refused:" << reason;
        writeOperLogStatement(LogFolder, statement.sql, reason);
        return false;
    }
    if (statement.kind == RowState::Deleted) {
        const QString reason =
            QStringLiteral("warning: ") + missing + QStringLiteral(": deleted already; the delta goes on");
        qCWarning(lcDataServer).noquote() << "delta:" << reason;
        writeOperLogStatement(LogFolder, statement.sql, reason);
    }
    return true;
}

// Runs `statements` in one transaction on the current database (inside a data lock job).
bool runInTransaction(const std::function<bool(const StatementRunner&)>& statements)
{
    QSqlDatabase db = SharedConnection::database();
    if (SharedConnection::engine() == DbEngine::Sqlite) {
        // Taking the write lock up front: a transaction that starts reading and then writes could
        // find another connection's write in its way and fail at once instead of waiting its turn.
        QSqlQuery begin(db);
        if (!begin.exec(QStringLiteral("begin immediate")))
            throw DatabaseError(QStringLiteral("cannot begin a transaction on %1: %2")
                                    .arg(SharedConnection::describe(), begin.lastError().text()));
    } else if (!db.transaction()) {
        throw DatabaseError(QStringLiteral("cannot begin a transaction: %1").arg(db.lastError().text()));
    }
    const StatementRunner run = [&db](const DeltaStatement& statement) {
        return runStatement(db, statement);
    };
    bool ok = false;
    try {
        ok = statements(run);
    } catch (...) {
        db.rollback();
        throw;
    }
    if (ok && !db.commit()) {
        WriteOperLog(LogFolder, QStringLiteral("commit failed: %1").arg(db.lastError().text()));
        ok = false;
    }
    if (!ok)
        db.rollback();
    return ok;
}

} // namespace

bool ApplyDelta(const QString& DBName, const QVariant& Delta, const QString& TableName,
                const QString& KeyField, const QString& /*UserCode*/, const QString& /*PcName*/)
{
    if (deltaIsNull(Delta) || !DbPasswordMatches(DBName))
        return false;
    DecodeBudget budget; // declared before the packet it pays for, so it outlives it
    const DataPacket delta = deltaFromVariant(Delta, "Delta", budget);
    return DataLock::run([&] {
        if (!UseDatabase(DBName))
            return false;
        return runInTransaction([&](const StatementRunner& run) {
            return runDeltaStatements(delta, TableName, KeyField, run, SharedConnection::engine());
        });
    });
}

bool ApplyMasterDetail(const QString& DBName, const QVariant& Mdelta, const QString& MtableName,
                       const QString& MkeyField, const QVariant& Ddetla, const QString& DtableName,
                       const QString& DkeyField, const QString& /*UserCode*/, const QString& /*PcName*/)
{
    if ((deltaIsNull(Mdelta) && deltaIsNull(Ddetla)) || !DbPasswordMatches(DBName))
        return false;
    DecodeBudget budget; // one for both deltas; declared before the packets, so it outlives them
    const DataPacket master = deltaFromVariant(Mdelta, "Mdelta", budget);
    const DataPacket detail = deltaFromVariant(Ddetla, "Ddetla", budget);
    return DataLock::run([&] {
        if (!UseDatabase(DBName))
            return false;
        return runInTransaction([&](const StatementRunner& run) {
            return runMasterDetailStatements(master, MtableName, MkeyField, detail, DtableName, DkeyField,
                                             run, SharedConnection::engine());
        });
    });
}

} // namespace nv::dataserver
