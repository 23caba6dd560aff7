// The data workers; see DataWorkers.h.
#include "foundation/data/DataWorkers.h"

#include "foundation/core/ConnectSettings.h"
#include "foundation/core/OperLog.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/core/Variant.h"
#include "foundation/data/CallerSql.h"
#include "foundation/data/CellText.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DataLog.h"
#include "foundation/data/DataMessages.h"
#include "foundation/data/DatabaseError.h"
#include "foundation/data/QueryToPacket.h"
#include "foundation/data/SharedConnection.h"
#include "foundation/data/SqliteQueryPacket.h"

#include <QDate>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QTime>
#include <QUuid>

#include <mutex>

namespace nv {

namespace {

const QString LogFolder = QStringLiteral("Log\\");

// The failing statement and the database's reason go to the operation log (while it is switched on).
void logFailure(const QString& cmdStr, const QString& reason)
{
    // A failed write is warned about only while the log is switched on, so with the log off a
    // failure to record the statement stays silent.
    if (!writeOperLogStatement(LogFolder, cmdStr, reason) && operLogIsOn(LogFolder))
        qCWarning(lcData).noquote() << "the operation log could not be written; failing statement:" << cmdStr;
}

bool passwordMatches(const QString& dbName)
{
    return splitDbName(dbName).second == DbPassword;
}

QString quoted(const QString& text)
{
    QString doubled = text;
    // Each single quote is doubled, so "it's" becomes 'it''s' and the text cannot end the literal
    // early.
    doubled.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

// The date in the servers' short date format and the time in the long time format; the time is left
// out at midnight.
QString dateTimeText(const QDateTime& value)
{
    const QString date = value.date().toString(QStringLiteral("yyyy-MM-dd"));
    // Only an exact midnight drops the time; one second past midnight still writes " 00:00:01".
    if (value.time() == QTime(0, 0))
        return date;
    return date + QLatin1Char(' ') + value.time().toString(QStringLiteral("hh:mm:ss"));
}

QString numberText(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<Currency>()) {
        // Trailing zeros and then a bare point are chopped, so a decimal text "12.3400" becomes
        // "12.34" and "5.0000" becomes "5".
        QString text = currencyToDecimalText(value.value<Currency>().scaled);
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        return text;
    }
    if (value.metaType().id() == QMetaType::Double || value.metaType().id() == QMetaType::Float)
        return QString::number(value.toDouble(), 'g', 15);
    return value.toString();
}

} // namespace

std::pair<QString, QString> splitDbName(const QString& dbName)
{
    // Only the first '/' splits, so "Sales/pa/ss" gives database "Sales" and password "pa/ss"; a
    // field with no '/' has an empty password part.
    const qsizetype slash = dbName.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return {dbName, QString()};
    return {dbName.left(slash), dbName.mid(slash + 1)};
}

bool DbPasswordMatches(const QString& dbName)
{
    // DbPassword is written inside a job (SetDbPassword), so it is read inside one too.
    return DataLock::run([&] { return passwordMatches(dbName); });
}

bool UseDatabase(const QString& dbName)
{
    return DataLock::run([&] {
        auto [database, password] = splitDbName(dbName);
        // A mismatch returns before anything is recorded or switched.
        if (password != DbPassword)
            return false;
        if (database.isEmpty())
            database = QStringLiteral("Master");
        // Only a name the engine takes is recorded: a refused one must not become the first database.
        SharedConnection::checkDatabaseName(database);
        {
            // Per process, while modules switch databases side by side: one of them records it.
            static std::mutex firstDatabase;
            std::lock_guard lock(firstDatabase);
            // The check is case-insensitive ("master" is not recorded either), and the ini key and
            // FirstDataBase are written only while FirstDataBase is still empty, so the first
            // accepted non-Master name wins.
            if (ConnectRec.FirstDataBase.isEmpty() && database.toUpper() != QLatin1String("MASTER")) {
                WriteIniString(QString(), QStringLiteral("DataBase"), QStringLiteral("MtsDataBase1"),
                               database);
                ConnectRec.FirstDataBase = database;
            }
        }
        // Named before the switch, so a slow-wait report shows "Use <name>" if the switch itself
        // hangs.
        DataLock::setActivity(QStringLiteral("Use ") + database);
        SharedConnection::useDatabase(database);
        return true;
    });
}

void GetLargeDataLocal(const QString& dbName, const QString& cmdStr, int rcount, QVariant& data)
{
    DataLock::run([&] {
        // A wrong password returns here and leaves `data` untouched.
        if (!UseDatabase(dbName))
            return;
        DataLock::setActivity(cmdStr);
        QString reason = CallerSql::nulRefusal(cmdStr);
        if (!reason.isEmpty()) {
            data = VarNull();
            CallerSql::logFailure(QStringLiteral("query"), cmdStr, reason);
            return;
        }
        // Declared outside the try so that leaveAsFound can still run after an exception.
        QSqlDatabase db;
        try {
            db = SharedConnection::database();
            QueryPacketResult packet;
            if (SharedConnection::engine() == DbEngine::Sqlite) {
                // Straight from the engine into the packet, the statement kept for the next call.
                packet = SqliteQueryPacket::run(SharedConnection::sqliteStatements(), cmdStr, rcount);
            } else {
                QSqlQuery query(db);
                query.setForwardOnly(true);
                // A statement that ran but is not a SELECT leaves the query active, which tells it
                // apart from one that failed outright.
                if (!query.exec(cmdStr) || !query.isSelect())
                    packet.failure = query.isActive() ? QStringLiteral("the statement returns no rows")
                                                      : query.lastError().text();
                else
                    packet = queryToPacket(query, rcount, db.driverName());
            }
            if (!packet.failure.isEmpty()) {
                reason = packet.failure;
            } else {
                // The packet is still answered; the unfit cells were already sent as Null, and
                // only the count and first field are warned about.
                if (packet.unfitCells > 0)
                    qCWarning(lcData).noquote()
                        << packet.unfitCells << "stored values did not fit their column's type (first in"
                        << packet.firstUnfitField << ") and were sent as Null; query:" << cmdStr;
                data = packet.bytes;
            }
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what());
        }
        // A query text may open a transaction too ("begin", a savepoint): its rows are not answered.
        const QString left = db.isValid() ? CallerSql::leaveAsFound(db) : QString();
        if (!left.isEmpty())
            reason = reason.isEmpty() ? left : reason + QStringLiteral("\n") + left;
        if (!reason.isEmpty()) {
            data = VarNull();
            CallerSql::logFailure(QStringLiteral("query"), cmdStr, reason);
        }
    });
}

namespace {

bool execSql(const QString& dbName, const QString& cmdStr, bool showMsg, bool lineBreakAfterSql)
{
    return DataLock::run([&] {
        if (!UseDatabase(dbName))
            return false;
        DataLock::setActivity(cmdStr);
        const CallerSql::Result result = CallerSql::execute(cmdStr);
        if (result.done())
            return true;
        CallerSql::logFailure(QStringLiteral("statement"), cmdStr, result.reason);
        // The box appears only in MsMode; the failure is logged in every mode.
        if (showMsg && MsMode)
            showDataMessage(3, QStringLiteral("数据更新发生以下错误：\n\n") + cmdStr +
                                   (lineBreakAfterSql ? QStringLiteral("\n") : QString()));
        return false;
    });
}

} // namespace

bool ExecSqlLocal(const QString& dbName, const QString& cmdStr, bool showMsg)
{
    return execSql(dbName, cmdStr, showMsg, true);
}

bool ExecSqlLocalMsg(const QString& dbName, const QString& cmdStr)
{
    return execSql(dbName, cmdStr, true, false);
}

bool ExecCnLocal(const QString& dbName, const QString& cmdStr)
{
    return DataLock::run([&] {
        // No database switch: the command runs on whichever database the last UseDatabase left
        // selected.
        if (!passwordMatches(dbName))
            return false;
        QString reason;
        DataLock::setActivity(cmdStr);
        try {
            const CallerSql::Result result = CallerSql::execute(cmdStr);
            if (result.done())
                return true;
            reason = result.reason;
            // A failure the statement reports goes to the caller log only; the operation log below
            // is reached only through a DatabaseError.
            CallerSql::logFailure(QStringLiteral("command"), cmdStr, reason);
            return false;
        } catch (const DatabaseError& e) {
            reason = e.message();
            qCWarning(lcData).noquote() << "command not run:" << reason << "; command:" << cmdStr;
        }
        logFailure(cmdStr, reason);
        return false;
    });
}

QString sqlValueBareText(const QVariant& value)
{
    const bool mdb = SqlDialect == QLatin1String("MDB");
    // Both an empty variant and a typed Null give an empty text.
    if (VarIsEmptyOrNull(value) || value.isNull())
        return QString();
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        // A date becomes a midnight date-time, so dateTimeText writes it without a time part.
        return dateTimeText(value.metaType().id() == QMetaType::QDate ? QDateTime(value.toDate(), QTime(0, 0))
                                                                      : value.toDateTime());
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("hh:mm:ss"));
    case QMetaType::Bool:
        if (mdb)
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("False");
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        // Trimmed here, so the quoted literal carries no surrounding spaces.
        return numberText(value).trimmed();
    }
}

QString SqlValueText(const QVariant& value)
{
    const bool mdb = SqlDialect == QLatin1String("MDB");
    // An empty variant gives an empty string literal, not NULL; only a typed Null gives NULL.
    if (VarIsEmpty(value))
        return QStringLiteral("''");
    // A database NULL arrives as a value of its column's type that holds nothing.
    if (value.isNull())
        return QStringLiteral("NULL");
    const QString text = sqlValueBareText(value);
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QTime:
        // The same bare text is wrapped in '#' for MDB and in quotes for every other dialect.
        return mdb ? QLatin1Char('#') + text + QLatin1Char('#') : quoted(text);
    case QMetaType::Bool:
        // Booleans go unquoted: 1/0, or true/False for MDB.
        return text;
    default:
        return quoted(text);
    }
}

QString ReplaceText(const QString& text, const QString& oldText, const QString& newText)
{
    // Returns early so QString::replace is never called with an empty pattern.
    if (oldText.isEmpty())
        return text;
    QString result = text;
    return result.replace(oldText, newText, Qt::CaseSensitive);
}

QString NewComponentName()
{
    // The leading 'C' means the name never starts with a digit; the 36-character GUID text makes
    // 37 in all.
    return QLatin1Char('C') + QUuid::createUuid()
                                  .toString(QUuid::WithoutBraces)
                                  .toUpper()
                                  .replace(QLatin1Char('-'), QLatin1Char('_'));
}

} // namespace nv
