// The common run of the statement objects; see SqlStatement.h.
#include "foundation/data/SqlStatement.h"

#include "foundation/data/OdbcBatchResults.h"
#include "foundation/data/SilentAbort.h"
#include "foundation/data/SqliteHandle.h"

#include <QSqlError>
#include <QSqlResult>
#include <QStringList>

namespace nv {

namespace {

// Runs a batch on the embedded engine; the error message, empty on success, and in *code the
// extended result code of the failure.
QString execSqliteBatch(sqlite3* handle, const QString& sql, int* code)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(handle, sql.toUtf8().constData(), nullptr, nullptr, &message);
    const int extended = sqlite3_extended_errcode(handle);
    *code = rc == SQLITE_OK ? 0 : (extended & 0xff) == (rc & 0xff) ? extended : rc;
    if (rc == SQLITE_OK)
        return QString();
    QString text = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_free(message);
    return text.isEmpty() ? QStringLiteral("error %1").arg(rc) : text;
}

} // namespace

void SqlStatement::Fail()
{
    throw SilentAbort();
}

void SqlStatement::Run(bool open)
{
    LastError.clear();
    LastEngineCode = 0;
    LastNativeCode.clear();
    try {
        Query->finish();
        Query->clear();
        if (!open) {
            // A statement is sent as a plain batch: a scrollable query would make the ODBC driver wrap
            // it in a server cursor, which costs SQL Server a round trip or two per statement. Set
            // after clear(), which forgets it.
            Query->setForwardOnly(true);
            if (sqlite3* handle = sqliteHandleOf(Query->driver())) {
                LastError = execSqliteBatch(handle, Sql, &LastEngineCode);
                if (!LastError.isEmpty())
                    Fail();
                if (OnDone)
                    OnDone(*this, *Query);
                return;
            }
        }
        const bool ran = Query->exec(Sql);
        QStringList errors;
        QStringList nativeCodes;
        if (!ran) {
            errors << Query->lastError().text();
            nativeCodes << Query->lastError().nativeErrorCode();
            if (errors.constFirst().trimmed().isEmpty())
                errors.first() = QStringLiteral("the statement failed");
        }
        // The driver told the outcome of the batch's first statement only; the others' are in their
        // results. A query text keeps its result set for the caller to read.
        if (!open) {
            for (const OdbcBatchResults::Failure& failure : OdbcBatchResults::stepThroughRest(*Query)) {
                errors << failure.message;
                nativeCodes << failure.nativeCode;
            }
        }
        if (!errors.isEmpty()) {
            LastError = errors.join(QLatin1Char('\n'));
            nativeCodes.removeAll(QString());
            LastNativeCode = nativeCodes.join(QLatin1Char(';'));
            Fail();
        }
        if (open && !Query->isSelect()) {
            LastError = QStringLiteral("the text gives no result set");
            Fail();
        }
        if (OnDone)
            OnDone(*this, *Query);
    } catch (const SilentAbort&) {
        throw;
    } catch (const std::exception& e) {
        LastError = QString::fromUtf8(e.what());
        Fail();
    }
}

} // namespace nv
