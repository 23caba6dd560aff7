// Turning a client's change delta into SQL statements of the server's own, one per changed row, on the
// table and key field the client names, and applying them.
//
// Rows: a changed record is its Original row (which gives the key) followed by its Modified row (new
// values; unchanged cells unassigned, a cell set to NULL is Null); inserted and deleted records are one
// row each. Statements:
//   modified  " update T set A = 'x',B = 5 where K = '7'"   (the key is always quoted)
//   inserted  " Insert into T(A,B) values('x',5)"
//   deleted   "Delete T where K='7'"                          (the key as an SQL literal)
// Numbers of numeric fields are written unquoted with "." as the decimal point, whatever the locale;
// other values go through SqlValueText. Calculated, lookup, read-only and Blob fields never appear.
// Table, key and field names are checked (SqlName) before they go into a statement.
//
// The statements of one delta call run in one transaction: all are applied, or none.
#pragma once

#include "foundation/data/DataPacket.h"

#include <QString>
#include <QVariant>

#include <functional>

namespace nv::dataserver {

// Makes the statement of row `row` of `delta` (empty when the row yields none). `assignments` and
// `keyText` carry state from row to row (the key of an Original row is used by the Modified row after
// it); both start empty for a delta.
void BuildDeltaSql(const DataPacket& delta, int row, QString& assignments, QString& keyText,
                   const QString& tableName, const QString& keyField, QString& statement);

// The text of a value as it goes into a statement for a field of that type.
QString DeltaValueText(const PacketField& field, const QVariant& value);

// Runs one statement; false when it failed (the runner logs it).
using StatementRunner = std::function<bool(const QString& statement)>;

// The statement sequence of one delta against a runner, with the result rules: True when at least one
// statement ran and none failed; the first failure stops. (Transactions are the caller's.)
bool RunDeltaStatements(const DataPacket& delta, const QString& tableName, const QString& keyField,
                        const StatementRunner& run);

// Master then details: True when the master gave at least one statement and all its statements ran,
// the detail delta has rows, every detail statement ran and the last detail row gave a statement.
// A failing master statement stops before any detail.
bool RunMasterDetailStatements(const DataPacket& master, const QString& masterTable, const QString& masterKey,
                               const DataPacket& detail, const QString& detailTable, const QString& detailKey,
                               const StatementRunner& run);

// A delta as it arrives in a call: Null (nothing to do) or the packet's bytes. Throws for anything
// else, or for bytes that are not a delta.
bool DeltaIsNull(const QVariant& delta);
DataPacket DeltaFromVariant(const QVariant& delta, const char* what);

} // namespace nv::dataserver
