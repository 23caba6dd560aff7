// Query to data packet; see QueryToPacket.h and docs/datapacket.md.
#include "foundation/data/QueryToPacket.h"

#include "foundation/data/DataPacketWriter.h"

#include <QHash>
#include <QSqlRecord>
#include <QSqlResult>

#include <sqlite3.h>

namespace nv {

namespace {

// ODBC SQL type codes (sql.h / sqlext.h), as the ODBC driver reports them in QSqlField::typeID().
enum OdbcType
{
    SqlChar = 1,
    SqlNumeric = 2,
    SqlDecimal = 3,
    SqlInteger = 4,
    SqlSmallint = 5,
    SqlFloat = 6,
    SqlReal = 7,
    SqlDouble = 8,
    SqlDate = 9,
    SqlTime = 10,
    SqlTimestamp = 11,
    SqlVarchar = 12,
    SqlTypeDate = 91,
    SqlTypeTime = 92,
    SqlTypeTimestamp = 93,
    SqlLongVarchar = -1,
    SqlBinary = -2,
    SqlVarBinary = -3,
    SqlLongVarBinary = -4,
    SqlBigint = -5,
    SqlTinyint = -6,
    SqlBit = -7,
    SqlWChar = -8,
    SqlWVarchar = -9,
    SqlWLongVarchar = -10,
    SqlGuid = -11,
    // These are codes of SQL Server's driver, not of sql.h; below they are mapped with the
    // standard time and timestamp codes.
    SqlSsTime2 = -154,
    SqlSsTimestampOffset = -155,
};

PacketField make(const QSqlField& column, const QString& name, FieldType type, int size = 0)
{
    PacketField field;
    field.name = name;
    field.type = type;
    // A negative size, as a length the driver did not know, is stored as 0, the value used where
    // the type fixes the size.
    field.size = size < 0 ? 0 : size;
    // Only Required counts: Optional and Unknown both leave the flag off. Calculated and Lookup
    // are never set here.
    if (column.requiredStatus() == QSqlField::Required)
        field.flags |= PacketField::Required;
    if (column.isAutoValue() || column.isReadOnly())
        field.flags |= PacketField::ReadOnly;
    return field;
}

sqlite3_stmt* sqliteStatementOf(const QSqlQuery& query)
{
    const QSqlResult* result = query.result();
    if (!result)
        return nullptr;
    const QVariant handle = result->handle();
    // The handle's type name must be exactly "sqlite3_stmt*". Any other driver's handle gives
    // nullptr, and the caller then types the columns by ODBC code or by value type.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0)
        return nullptr;
    // The variant holds the pointer itself, so its data is read as a pointer to that pointer.
    return *static_cast<sqlite3_stmt* const*>(handle.constData());
}

// The ODBC driver is told by its name: the type name of its handle differs between Qt versions
// ("SQLHANDLE" in some, "void*" in 6.4).
bool isOdbc(const QString& driverName)
{
    return driverName == QLatin1String("QODBC") || driverName == QLatin1String("QODBC3");
}

// What a declared type alone says of a column: its field type and size, or nothing (then the value's
// type decides).
struct DeclaredType
{
    // False means the declared type says nothing; a default-built value is that answer.
    bool known = false;
    FieldType type = FieldType::Memo;
    int size = 0;
};

DeclaredType readDeclaredType(const QString& declaredType)
{
    // "name", "name(size)" or "name(precision, scale)".
    const QString trimmed = declaredType.trimmed();
    const qsizetype open = trimmed.indexOf(QLatin1Char('('));
    // simplified() collapses inner spaces, so "double   precision" matches "DOUBLE PRECISION";
    // toUpper makes the match ignore case.
    QString base = (open < 0 ? trimmed : trimmed.left(open)).simplified().toUpper();
    bool hasSize = false;
    int size = 0;
    if (open >= 0) {
        // An opening bracket without a closing one makes the whole type unknown, so "varchar(20"
        // falls back to the value type.
        if (!trimmed.endsWith(QLatin1Char(')')))
            base.clear();
        const QString inside = trimmed.mid(open + 1, trimmed.size() - open - 2);
        bool ok = false;
        // Only the part before a comma counts, so "decimal(10, 2)" gives size 10. "varchar(max)"
        // does not parse, hasSize stays false and the column becomes Memo below.
        size = inside.section(QLatin1Char(','), 0, 0).trimmed().toInt(&ok);
        hasSize = ok && size >= 0;
        if (!hasSize)
            size = 0;
    }
    if (base.isEmpty())
        return {};

    if (base == QLatin1String("INT") || base == QLatin1String("INTEGER") ||
        base == QLatin1String("MEDIUMINT"))
        return {true, FieldType::Integer};
    if (base == QLatin1String("BIGINT") || base == QLatin1String("INT8"))
        return {true, FieldType::Largeint};
    if (base == QLatin1String("SMALLINT") || base == QLatin1String("INT2"))
        return {true, FieldType::Smallint};
    if (base == QLatin1String("TINYINT"))
        return {true, FieldType::Word};
    if (base == QLatin1String("BIT") || base == QLatin1String("BOOL") || base == QLatin1String("BOOLEAN"))
        return {true, FieldType::Boolean};
    if (base == QLatin1String("REAL") || base == QLatin1String("FLOAT") || base == QLatin1String("DOUBLE") ||
        base == QLatin1String("DOUBLE PRECISION"))
        return {true, FieldType::Float};
    if (base == QLatin1String("MONEY") || base == QLatin1String("SMALLMONEY") ||
        base == QLatin1String("CURRENCY"))
        return {true, FieldType::Currency};
    if (base == QLatin1String("DECIMAL") || base == QLatin1String("NUMERIC") || base == QLatin1String("DEC"))
        return {true, FieldType::BCD, hasSize ? size : 18};
    if (base == QLatin1String("DATE"))
        return {true, FieldType::Date};
    if (base == QLatin1String("TIME"))
        return {true, FieldType::Time};
    if (base == QLatin1String("DATETIME") || base == QLatin1String("DATETIME2") ||
        base == QLatin1String("SMALLDATETIME"))
        return {true, FieldType::DateTime};
    if (base == QLatin1String("TIMESTAMP"))
        return {true, FieldType::TimeStamp};
    if (base == QLatin1String("UNIQUEIDENTIFIER") || base == QLatin1String("GUID") ||
        base == QLatin1String("UUID"))
        return {true, FieldType::Guid, 38};
    if (base == QLatin1String("BLOB") || base == QLatin1String("BINARY") ||
        base == QLatin1String("VARBINARY") || base == QLatin1String("IMAGE"))
        return {true, FieldType::Blob, size};
    if (base == QLatin1String("TEXT") || base == QLatin1String("NTEXT") || base == QLatin1String("CLOB"))
        return {true, FieldType::Memo};
    // This is tested after every exact name: any base containing CHAR, such as VARCHAR, NCHAR or
    // CHARACTER VARYING, is text, and without a size it is Memo, as for "nvarchar".
    if (base.contains(QLatin1String("CHAR"))) {
        if (!hasSize)
            return {true, FieldType::Memo};
        // "NVARCHAR(30)" gives WideString of 30, and "VARCHAR(30)" gives String of 30.
        const bool national = base.startsWith(QLatin1Char('N')) || base.startsWith(QLatin1String("NATIONAL"));
        return {true, national ? FieldType::WideString : FieldType::String, size};
    }
    return {};
}

// Queries name the same few declared types call after call: what each one says is kept, per thread.
const DeclaredType& declaredTypeOf(const QString& declaredType)
{
    // The table is thread_local, so no lock is taken. The returned reference holds only until the
    // next call on the same thread, which may insert into the table or clear it.
    thread_local QHash<QString, DeclaredType> seen;
    if (const auto found = seen.constFind(declaredType); found != seen.constEnd())
        return *found;
    // The table is cleared whole at 512 entries to bound its size. Unknown types are stored too,
    // so each of them is also parsed only once.
    if (seen.size() >= 512)
        seen.clear();
    return *seen.insert(declaredType, readDeclaredType(declaredType));
}

} // namespace

PacketField fieldFromValueType(const QSqlField& column)
{
    const QString name = column.name();
    // The field is typed from the column's Qt value type alone; unsigned 32-bit values go with the
    // 64-bit types to Largeint.
    switch (column.metaType().id()) {
    case QMetaType::Bool:
        return make(column, name, FieldType::Boolean);
    case QMetaType::Short:
    case QMetaType::SChar:
        return make(column, name, FieldType::Smallint);
    case QMetaType::UShort:
    case QMetaType::UChar:
        return make(column, name, FieldType::Word);
    case QMetaType::Int:
        return make(column, name, FieldType::Integer);
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return make(column, name, FieldType::Largeint);
    case QMetaType::Double:
    case QMetaType::Float:
        return make(column, name, FieldType::Float);
    case QMetaType::QDate:
        return make(column, name, FieldType::Date);
    case QMetaType::QTime:
        return make(column, name, FieldType::Time);
    case QMetaType::QDateTime:
        return make(column, name, FieldType::DateTime);
    case QMetaType::QByteArray:
        return make(column, name, FieldType::Blob);
    default:
        // Text of unknown length (an expression's result, for instance).
        return make(column, name, FieldType::Memo);
    }
}

PacketField fieldFromDeclaredType(const QString& name, const QString& declaredType, const QSqlField& column)
{
    const DeclaredType& declared = declaredTypeOf(declaredType);
    if (!declared.known) {
        // The fallback takes the column's own name, which is then replaced with the name the
        // caller gave.
        PacketField field = fieldFromValueType(column);
        field.name = name;
        return field;
    }
    // A known type uses the declared size, which is 0 where the type has none.
    return make(column, name, declared.type, declared.size);
}

PacketField fieldFromOdbcColumn(const QSqlField& column)
{
    const QString name = column.name();
    // An unknown (negative) length or precision becomes 0, which the checks below read as no size.
    const int size = column.length() > 0 ? column.length() : 0;
    const int decimals = column.precision() > 0 ? column.precision() : 0;
    switch (column.typeID()) {
    case SqlChar:
    case SqlVarchar:
        // A size from 1 to 8000 gives String of that size, while 0 or anything larger gives Memo.
        // The wide types below use 4000.
        return size > 0 && size <= 8000 ? make(column, name, FieldType::String, size)
                                        : make(column, name, FieldType::Memo);
    case SqlWChar:
    case SqlWVarchar:
        return size > 0 && size <= 4000 ? make(column, name, FieldType::WideString, size)
                                        : make(column, name, FieldType::Memo);
    case SqlLongVarchar:
    case SqlWLongVarchar:
        return make(column, name, FieldType::Memo);
    case SqlNumeric:
    case SqlDecimal:
        // money is reported as decimal(19,4), smallmoney as decimal(10,4).
        if (decimals == 4 && (size == 19 || size == 10))
            return make(column, name, FieldType::Currency);
        // Any other decimal is BCD with its precision as size, so decimal(12,2) gives BCD of 12. A
        // column declared decimal(19,4) takes the Currency branch above as well.
        return make(column, name, FieldType::BCD, size);
    case SqlInteger:
        // An identity int becomes AutoInc, and make also marks it ReadOnly through isAutoValue.
        return make(column, name, column.isAutoValue() ? FieldType::AutoInc : FieldType::Integer);
    case SqlSmallint:
        return make(column, name, FieldType::Smallint);
    case SqlTinyint:
        return make(column, name, FieldType::Word);
    case SqlBigint:
        return make(column, name, FieldType::Largeint);
    case SqlBit:
        return make(column, name, FieldType::Boolean);
    case SqlFloat:
    case SqlReal:
    case SqlDouble:
        return make(column, name, FieldType::Float);
    case SqlDate:
    case SqlTypeDate:
        return make(column, name, FieldType::Date);
    case SqlTime:
    case SqlTypeTime:
    case SqlSsTime2:
        return make(column, name, FieldType::Time);
    case SqlTimestamp:
    case SqlTypeTimestamp:
    case SqlSsTimestampOffset:
        return make(column, name, FieldType::DateTime);
    case SqlGuid:
        return make(column, name, FieldType::Guid, 38);
    case SqlBinary:
    case SqlVarBinary:
    case SqlLongVarBinary:
        return make(column, name, FieldType::Blob, size);
    default:
        // A code not listed here falls back to the value type.
        return fieldFromValueType(column);
    }
}

QueryPacketResult queryToPacket(QSqlQuery& query, int rowLimit, const QString& driverName)
{
    const QSqlRecord record = query.record();
    const int columns = record.count();
    QList<PacketField> fields;
    fields.reserve(columns);
    sqlite3_stmt* statement = sqliteStatementOf(query);
    // A SQLite statement handle wins over the driver name; ODBC typing applies only when there is
    // no such handle.
    const bool odbc = !statement && isOdbc(driverName);
    for (int c = 0; c < columns; ++c) {
        const QSqlField column = record.field(c);
        if (statement) {
            // A null declared type, as for an expression column, is passed as empty text, which
            // readDeclaredType treats as unknown, so the value type decides.
            const char* declared = sqlite3_column_decltype(statement, c);
            fields.append(
                fieldFromDeclaredType(column.name(), QString::fromUtf8(declared ? declared : ""), column));
        } else if (odbc) {
            fields.append(fieldFromOdbcColumn(column));
        } else {
            fields.append(fieldFromValueType(column));
        }
    }

    QueryPacketResult result;
    DataPacketWriter writer(fields, false);
    // The limit is tested before next(), so rowLimit 0 fetches no row, and rowLimit 5 calls next()
    // at most five times and leaves the cursor on the fifth row.
    while ((rowLimit < 0 || result.rows < rowLimit) && query.next()) {
        writer.beginRow();
        for (int c = 0; c < columns; ++c) {
            // A value the writer cannot store as its column's type is counted and replaced by
            // Null, so every row keeps one cell per column; only the first such column's name is
            // kept.
            if (!writer.writeCell(query.value(c))) {
                if (result.unfitCells++ == 0)
                    result.firstUnfitField = fields[c].name;
                writer.writeNull();
            }
        }
        writer.endRow();
        ++result.rows;
    }
    // The packet's bytes come from finish(), after the last row has been written.
    result.bytes = writer.finish();
    return result;
}

} // namespace nv
