// Running delta statements in one transaction on the shared connection.
#include "dataserver/DeltaApply.h"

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

// Runs `statements` in one transaction on the current database (inside a data lock job).
bool runInTransaction(const std::function<bool(const StatementRunner&)>& statements)
{
    QSqlDatabase db = SharedConnection::database();
    if (!db.transaction())
        throw DatabaseError(QStringLiteral("cannot begin a transaction: %1").arg(db.lastError().text()));
    const StatementRunner run = [&db](const QString& sql) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (query.exec(sql))
            return true;
        WriteOperLog(QStringLiteral("Log\\"), sql);
        return false;
    };
    bool ok = false;
    try {
        ok = statements(run);
    } catch (...) {
        db.rollback();
        throw;
    }
    if (ok && !db.commit()) {
        WriteOperLog(QStringLiteral("Log\\"), QStringLiteral("commit failed: %1").arg(db.lastError().text()));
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
    if (DeltaIsNull(Delta))
        return false;
    const DataPacket delta = DeltaFromVariant(Delta, "Delta");
    return DataLock::run([&] {
        if (!UseDatabase(DBName))
            return false;
        return runInTransaction(
            [&](const StatementRunner& run) { return RunDeltaStatements(delta, TableName, KeyField, run); });
    });
}

bool ApplyMasterDetail(const QString& DBName, const QVariant& Mdelta, const QString& MtableName,
                       const QString& MkeyField, const QVariant& Ddetla, const QString& DtableName,
                       const QString& DkeyField, const QString& /*UserCode*/, const QString& /*PcName*/)
{
    if (DeltaIsNull(Mdelta) && DeltaIsNull(Ddetla))
        return false;
    const DataPacket master = DeltaFromVariant(Mdelta, "Mdelta");
    const DataPacket detail = DeltaFromVariant(Ddetla, "Ddetla");
    return DataLock::run([&] {
        if (!UseDatabase(DBName))
            return false;
        return runInTransaction([&](const StatementRunner& run) {
            return RunMasterDetailStatements(master, MtableName, MkeyField, detail, DtableName, DkeyField,
                                             run);
        });
    });
}

} // namespace nv::dataserver
