// A query of the embedded engine straight into a data packet; see SqliteQueryPacket.h.
#include "foundation/data/SqliteQueryPacket.h"

#include "foundation/data/DataPacketWriter.h"
#include "foundation/data/SqliteStatementCache.h"

#include <QSqlField>

#include <sqlite3.h>

namespace nv {

namespace {

// The value type the Qt driver gives a column of a declared type (its record's field type), which
// decides the packet's field when the declared type says nothing the packet knows.
QMetaType driverTypeOfDeclared(const QString& declared)
{
    const QString name = declared.toLower();
    if (name == QLatin1String("integer") || name == QLatin1String("int"))
        return QMetaType::fromType<int>();
    if (name == QLatin1String("double") || name == QLatin1String("float") || name == QLatin1String("real") ||
        name.startsWith(QLatin1String("numeric")))
        return QMetaType::fromType<double>();
    if (name == QLatin1String("blob"))
        return QMetaType::fromType<QByteArray>();
    if (name == QLatin1String("boolean") || name == QLatin1String("bool"))
        return QMetaType::fromType<bool>();
    return QMetaType::fromType<QString>();
}

// A column without a declared type (an expression) takes the type of its first row's value; nothing
// when there is no row.
QMetaType driverTypeOfStorage(int storage)
{
    switch (storage) {
    case SQLITE_INTEGER:
        return QMetaType::fromType<int>();
    case SQLITE_FLOAT:
        return QMetaType::fromType<double>();
    case SQLITE_BLOB:
        return QMetaType::fromType<QByteArray>();
    case SQLITE_TEXT:
        return QMetaType::fromType<QString>();
    default:
        return QMetaType();
    }
}

QString text16(const void* text)
{
    return text ? QString(reinterpret_cast<const QChar*>(text)) : QString();
}

QList<PacketField> fieldsOf(sqlite3_stmt* statement, bool hasRow)
{
    const int columns = sqlite3_column_count(statement);
    QList<PacketField> fields;
    fields.reserve(columns);
    for (int c = 0; c < columns; ++c) {
        // Named as the driver names them: quotes taken out.
        const QString name = text16(sqlite3_column_name16(statement, c)).remove(QLatin1Char('"'));
        const char* declaredUtf8 = sqlite3_column_decltype(statement, c);
        const QString declared = QString::fromUtf8(declaredUtf8 ? declaredUtf8 : "");
        const QMetaType type = !text16(sqlite3_column_decltype16(statement, c)).isEmpty()
                                   ? driverTypeOfDeclared(text16(sqlite3_column_decltype16(statement, c)))
                                   : driverTypeOfStorage(hasRow ? sqlite3_column_type(statement, c) : -1);
        fields.append(fieldFromDeclaredType(name, declared, QSqlField(name, type)));
    }
    return fields;
}

// One cell from the current row. Integers, floats and Nulls go as the driver's value would (no
// allocation); text of a text field goes as stored; anything else through the very QVariant the driver
// makes, so the writer decides it as before.
bool writeCell(DataPacketWriter& writer, sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
        writer.writeNull();
        return true;
    case SQLITE_INTEGER:
        return writer.writeInt64Cell(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return writer.writeDoubleCell(sqlite3_column_double(statement, column));
    case SQLITE_BLOB: {
        const char* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
        return writer.writeCell(QVariant(QByteArray(data, sqlite3_column_bytes(statement, column))));
    }
    default: {
        const auto* utf8 = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        if (writer.writeUtf8Text(utf8, sqlite3_column_bytes(statement, column)))
            return true;
        // The driver reads text as UTF-16, the engine turning what is not valid UTF-8 into
        // replacement characters: the same here.
        const void* utf16 = sqlite3_column_text16(statement, column);
        const int units = sqlite3_column_bytes16(statement, column) / int(sizeof(QChar));
        return writer.writeCell(QVariant(QString(reinterpret_cast<const QChar*>(utf16), units)));
    }
    }
}

QString stepFailure(sqlite3_stmt* statement)
{
    sqlite3* connection = sqlite3_db_handle(statement);
    // The specific message of a failed step comes with the reset.
    sqlite3_reset(statement);
    return QString::fromUtf8(sqlite3_errmsg(connection));
}

} // namespace

QueryPacketResult SqliteQueryPacket::fromStatement(sqlite3_stmt* statement, int rowLimit)
{
    QueryPacketResult result;
    // The first step runs the statement (as the driver does before it says whether there are rows);
    // the first row's storage types decide the fields of columns without a declared type.
    int step = sqlite3_step(statement);
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        result.failure = stepFailure(statement);
        return result;
    }
    if (sqlite3_column_count(statement) == 0) {
        result.failure = QStringLiteral("the statement returns no rows");
        return result;
    }
    const QList<PacketField> fields = fieldsOf(statement, step == SQLITE_ROW);
    const int columns = int(fields.size());
    DataPacketWriter writer(fields, false);
    while (step == SQLITE_ROW && (rowLimit < 0 || result.rows < rowLimit)) {
        writer.beginRow();
        for (int c = 0; c < columns; ++c) {
            if (!writeCell(writer, statement, c)) {
                if (result.unfitCells++ == 0)
                    result.firstUnfitField = fields[c].name;
                writer.writeNull();
            }
        }
        writer.endRow();
        ++result.rows;
        if (rowLimit >= 0 && result.rows >= rowLimit)
            break;
        step = sqlite3_step(statement);
        if (step != SQLITE_ROW && step != SQLITE_DONE) {
            result.failure = stepFailure(statement);
            return result;
        }
    }
    result.bytes = writer.finish();
    return result;
}

QueryPacketResult SqliteQueryPacket::run(SqliteStatementCache& statements, const QString& text, int rowLimit)
{
    QString error;
    int code = SQLITE_OK;
    sqlite3_stmt* statement = statements.take(text, &error, &code);
    if (!statement) {
        QueryPacketResult result;
        result.failure = error;
        return result;
    }
    QueryPacketResult result;
    if (sqlite3_bind_parameter_count(statement) > 0)
        result.failure = QStringLiteral("the text has parameters, and a query is given no values for them");
    else
        result = fromStatement(statement, rowLimit);
    statements.release(statement);
    return result;
}

} // namespace nv
