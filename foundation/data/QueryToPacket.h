// Turns an executed query into a data packet: one field per result column, typed from what the
// database reports (the declared column type of the embedded engine, the ODBC column type of SQL
// Server), and the rows streamed from the cursor straight into the packet's bytes.
#pragma once

#include "foundation/data/PacketField.h"

#include <QByteArray>
#include <QSqlField>
#include <QSqlQuery>
#include <QString>

namespace nv {

struct QueryPacketResult
{
    QByteArray bytes;
    qint64 rows = 0;
    // Cells whose stored value could not be read as their column's type (sent as Null). Only the
    // embedded engine, which does not enforce column types, produces them.
    qint64 unfitCells = 0;
    QString firstUnfitField;
    // Why the query gave no packet (the engine's message); empty when it gave one.
    QString failure;
};

// The packet through the query's values, one QVariant per cell: SQL Server's road, and the reference
// the embedded engine's direct road (SqliteQueryPacket) is held to byte for byte.
// `query` must be active with a result set. rowLimit: a negative number means every row, 0 the
// fields only, a positive number at most that many rows. driverName is the Qt driver of the query's
// connection (QSqlDatabase::driverName()): "QODBC" types the columns by their ODBC type codes.
QueryPacketResult queryToPacket(QSqlQuery& query, int rowLimit, const QString& driverName);

// The field of a column from the embedded engine's declared type ("varchar(20)", "datetime",
// "money", ...); an empty or unknown declared type falls back to fieldFromValueType.
PacketField fieldFromDeclaredType(const QString& name, const QString& declaredType, const QSqlField& column);
// The field of an ODBC column from its SQL type code, size and decimal digits.
PacketField fieldFromOdbcColumn(const QSqlField& column);
// The field from the Qt value type alone.
PacketField fieldFromValueType(const QSqlField& column);

} // namespace nv
