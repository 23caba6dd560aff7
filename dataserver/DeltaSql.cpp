// Delta rows to statements, and the order and result rules of applying them.
#include "dataserver/DeltaSql.h"

#include "dataserver/DataServerLog.h"
#include "dataserver/SqlName.h"
#include "foundation/core/OperLog.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataPacketError.h"
#include "foundation/data/DataWorkers.h"

#include <cmath>
#include <stdexcept>

namespace nv::dataserver {

namespace {

// Only these types have their values written unquoted by deltaValueText. Every other type, dates
// and Booleans included, goes through SqlValueText.
bool isNumericType(FieldType type)
{
    switch (type) {
    case FieldType::Smallint:
    case FieldType::Integer:
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD:
        return true;
    default:
        return false;
    }
}

// Whether a field of the delta can be written back at all.
bool isWritable(const PacketField& field)
{
    // A cell of a flagged or Blob field is skipped even when the delta gives it a value.
    return !field.hasFlag(PacketField::Calculated) && !field.hasFlag(PacketField::Lookup) &&
           !field.hasFlag(PacketField::ReadOnly) && field.type != FieldType::Blob;
}

} // namespace

QString deltaValueText(const PacketField& field, const QVariant& value)
{
    // A Null or Empty number is not an error: it is written by SqlValueText like any other value.
    if (!isNumericType(field.type) || VarIsEmptyOrNull(value))
        return SqlValueText(value);
    double number = 0;
    bool ok = true;
    if (value.metaType() == QMetaType::fromType<Currency>())
        number = value.value<Currency>().toDouble();
    else if (value.metaType().id() == QMetaType::QString)
        number = value.toString().trimmed().toDouble(&ok); // C locale: "." whatever the system's
    else
        number = value.toDouble(&ok);
    // Unparsable text is rejected, and so are NaN and infinity, since neither has an SQL literal.
    // The message quotes at most 100 characters of the value.
    if (!ok || !std::isfinite(number))
        throw std::invalid_argument(QStringLiteral("field %1: value \"%2\" is not a number")
                                        .arg(field.name, value.toString().left(100))
                                        .toStdString());
    // Fifteen significant digits: 12.5 gives "12.5", 0.1 gives "0.1" and 1e20 gives "1e+20".
    return QString::number(number, 'g', 15);
}

void BuildDeltaSql(const DataPacket& delta, int row, QString& assignments, QString& keyText,
                   const QString& tableName, const QString& keyField, QString& statement, DbEngine engine)
{
    // The statement is cleared first, so a row that yields nothing leaves it empty; callers test
    // this to skip the row.
    statement.clear();
    // The names are checked on every row, before any statement text is built. A bad name throws.
    const QString table = SqlName::checked(tableName, "table");
    const QString key = SqlName::checked(keyField, "key field");
    const int keyColumn = delta.fieldIndex(key);
    // The key is read lazily, so only Original and Deleted rows need the key column; a delta
    // lacking it throws only then. A Modified row instead uses the keyText left by the Original
    // row before it.
    const auto keyValue = [&]() -> QVariant {
        if (keyColumn < 0)
            throw std::invalid_argument(
                QStringLiteral("key field %1 is not in the delta of table %2").arg(key, table).toStdString());
        return delta.value(row, keyColumn);
    };
    // The cells that go into a statement: writable fields with a value. In a modified row a cell set to
    // NULL is Null and goes in as "= NULL"; an unchanged cell is unassigned and stays out.
    const auto takenColumns = [&](bool nullIsAValue) {
        QList<int> columns;
        for (int c = 0; c < delta.fieldCount(); ++c) {
            const QVariant& v = delta.value(row, c);
            // For example, a modified row with A unchanged (Empty), B set to NULL (Null) and C = 5
            // takes B and C. In an inserted row B would be left out too.
            if (!isWritable(delta.field(c)) || VarIsEmpty(v) || (VarIsNull(v) && !nullIsAValue))
                continue;
            columns.append(c);
        }
        return columns;
    };

    switch (delta.rowState(row)) {
    case RowState::Original:
        // An Original row gives no statement; it only keeps the bare key for the following
        // Modified row. That row quotes the key again, so key 7 becomes '7'.
        keyText = sqlValueBareText(keyValue());
        return;
    case RowState::Modified: {
        assignments.clear();
        for (int c : takenColumns(true)) {
            if (!assignments.isEmpty())
                assignments += QLatin1Char(',');
            assignments += SqlName::checked(delta.field(c).name, "field") + QStringLiteral(" = ") +
                           deltaValueText(delta.field(c), delta.value(row, c));
        }
        // A modified row with no writable changed cell gives no statement and is skipped.
        if (!assignments.isEmpty())
            statement = QStringLiteral(" update ") + table + QStringLiteral(" set ") + assignments +
                        QStringLiteral(" where ") + key + QStringLiteral(" = ") + SqlValueText(keyText);
        return;
    }
    case RowState::Inserted: {
        assignments.clear();
        // keyText is reused here to collect the values list, overwriting any key kept from an
        // earlier Original row.
        keyText.clear();
        for (int c : takenColumns(false)) {
            if (!assignments.isEmpty()) {
                assignments += QLatin1Char(',');
                // Names and values are appended in step, so their positions match. For example, A
                // = 'x' and B = 5 give "A,B" and "'x',5".
                keyText += QLatin1Char(',');
            }
            assignments += SqlName::checked(delta.field(c).name, "field");
            keyText += deltaValueText(delta.field(c), delta.value(row, c));
        }
        if (!assignments.isEmpty())
            statement = QStringLiteral(" Insert into ") + table + QLatin1Char('(') + assignments +
                        QStringLiteral(") values(") + keyText + QLatin1Char(')');
        return;
    }
    case RowState::Deleted:
        // A deleted row's keyText is the finished literal, which statementOf passes on as it is.
        keyText = SqlValueText(keyValue());
        statement =
            (engine == DbEngine::Sqlite ? QStringLiteral("Delete from ") : QStringLiteral("Delete ")) +
            table + QStringLiteral(" where ") + key + QLatin1Char('=') + keyText;
        return;
    }
}

namespace {

DeltaStatement statementOf(const DataPacket& delta, int row, const QString& sql, const QString& tableName,
                           const QString& keyField, const QString& keyText)
{
    // The key as the where clause has it: quoted as a text in an update, a literal in a delete.
    const RowState kind = delta.rowState(row);
    // Original rows never reach here, since they yield no statement. An insert has no where
    // clause, so its key is empty.
    const QString key = kind == RowState::Modified  ? SqlValueText(keyText)
                        : kind == RowState::Deleted ? keyText
                                                    : QString();
    return DeltaStatement{sql, kind, tableName.trimmed(), keyField.trimmed(), key};
}

} // namespace

bool runDeltaStatements(const DataPacket& delta, const QString& tableName, const QString& keyField,
                        const StatementRunner& run, DbEngine engine)
{
    // These buffers are shared across rows so that an Original row's key reaches its Modified row.
    QString assignments, keyText, statement;
    bool ranAny = false;
    for (int row = 0; row < delta.rowCount(); ++row) {
        BuildDeltaSql(delta, row, assignments, keyText, tableName, keyField, statement, engine);
        if (statement.isEmpty())
            continue;
        if (!run(statementOf(delta, row, statement, tableName, keyField, keyText)))
            return false;
        ranAny = true;
    }
    // A delta with no rows, or only rows without statements, gives false.
    return ranAny;
}

bool runMasterDetailStatements(const DataPacket& master, const QString& masterTable, const QString& masterKey,
                               const DataPacket& detail, const QString& detailTable, const QString& detailKey,
                               const StatementRunner& run, DbEngine engine)
{
    // Every master row is applied, a changed master record included.
    bool masterDone = false;
    {
        // The master's buffers live in this scope, so the detail loop starts with empty buffers,
        // not the master's last key.
        QString assignments, keyText, statement;
        for (int row = 0; row < master.rowCount(); ++row) {
            BuildDeltaSql(master, row, assignments, keyText, masterTable, masterKey, statement, engine);
            if (statement.isEmpty())
                continue;
            if (!run(statementOf(master, row, statement, masterTable, masterKey, keyText)))
                return false;
            masterDone = true;
        }
    }
    bool detailDone = false;
    QString assignments, keyText, statement;
    for (int row = 0; row < detail.rowCount(); ++row) {
        BuildDeltaSql(detail, row, assignments, keyText, detailTable, detailKey, statement, engine);
        // The flag is reset on each row, so the result follows the last detail row. If that row
        // gives no statement, the result is false even when earlier ones ran.
        detailDone = false;
        if (statement.isEmpty())
            continue;
        if (!run(statementOf(detail, row, statement, detailTable, detailKey, keyText)))
            break;
        detailDone = true;
    }
    return masterDone && detailDone;
}

bool deltaIsNull(const QVariant& delta)
{
    return VarIsEmptyOrNull(delta);
}

DataPacket deltaFromVariant(const QVariant& delta, const char* what, DecodeBudget& budget)
{
    // A Null delta throws here as well. ApplyMasterDetail reaches this when exactly one of its
    // deltas is Null.
    if (deltaIsNull(delta))
        throw std::invalid_argument(QStringLiteral("%1 is Null").arg(QLatin1String(what)).toStdString());
    if (delta.metaType().id() != QMetaType::QByteArray)
        throw std::invalid_argument(QStringLiteral("%1 is not a data packet (a %2)")
                                        .arg(QLatin1String(what), delta.typeName())
                                        .toStdString());
    const QByteArray bytes = delta.toByteArray();
    DataPacket packet;
    try {
        // One budget is shared by all deltas of a call. A packet past it throws DataPacketError.
        packet = DataPacket::fromBytes(bytes, budget);
    } catch (const DataPacketError& e) {
        const QString reason = QStringLiteral("%1 (%2 bytes) refused: %3")
                                   .arg(QLatin1String(what))
                                   .arg(bytes.size())
                                   .arg(e.message());
        qCWarning(lcDataServer).noquote() << reason;
        WriteOperLog(QStringLiteral("Log\\"), reason);
        // The refusal is written to both logs, then the same error is rethrown to the caller.
        throw;
    }
    // A packet that decodes but carries no row states is refused, because the row loops need each
    // row's state.
    if (!packet.isDelta())
        throw std::invalid_argument(QStringLiteral("%1 is a data packet without row states, not a delta")
                                        .arg(QLatin1String(what))
                                        .toStdString());
    return packet;
}

} // namespace nv::dataserver
