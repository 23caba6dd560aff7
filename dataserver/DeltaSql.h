// Turning a client's change delta into SQL statements of the server's own, one per changed row, on the
// table and key field the client names, and applying them.
//
// Rows: a changed record is its Original row (which gives the key) followed by its Modified row (new
// values; unchanged cells unassigned, a cell set to NULL is Null); inserted and deleted records are one
// row each. Statements:
//   modified  " update T set A = 'x',B = 5 where K = '7'"   (the key is always quoted)
//   inserted  " Insert into T(A,B) values('x',5)"
//   deleted   "Delete T where K='7'"                          (the key as an SQL literal)
//             "Delete from T where K='7'" on the embedded engine, whose grammar needs the "from"
// Keys are written by the rules of values (SqlValueText): a date-time key is '2005-01-01 13:05:09', a
// Boolean key 1 or 0 ('1' in an update, where the key is always quoted).
// Numbers of numeric fields are written unquoted with "." as the decimal point, whatever the locale;
// other values go through SqlValueText. Calculated, lookup, read-only and Blob fields never appear.
// Table, key and field names are checked (SqlName) before they go into a statement.
//
// The statements of one delta call run in one transaction: all are applied, or none.
#pragma once

#include "foundation/data/DataPacket.h"
#include "foundation/data/DecodeBudget.h"
#include "foundation/data/RowState.h"
#include "foundation/data/SharedConnection.h"

#include <QString>
#include <QVariant>

#include <functional>

namespace nv::dataserver {

// Makes the statement of row `row` of `delta` (empty when the row yields none). `assignments` and
// `keyText` carry state from row to row (the key of an Original row is used by the Modified row after
// it); both start empty for a delta. `engine` picks the form of the delete statement.
void BuildDeltaSql(const DataPacket& delta, int row, QString& assignments, QString& keyText,
                   const QString& tableName, const QString& keyField, QString& statement,
                   DbEngine engine = DbEngine::SqlServer);

// The text of a value as it goes into a statement for a field of that type.
QString deltaValueText(const PacketField& field, const QVariant& value);

// One statement of a delta, with what a runner needs to judge and log its effect.
struct DeltaStatement
{
    QString sql;
    RowState kind = RowState::Inserted; // Modified, Inserted or Deleted
    QString table;
    QString keyField;
    QString keyText; // the key value as it stands in the where clause (modified and deleted rows)
};

// Runs one statement; false when it failed (the runner logs it). A runner that can count rows also
// fails a modify that changed no row and logs a delete that found none (see DeltaApply.h).
using StatementRunner = std::function<bool(const DeltaStatement& statement)>;

// The statement sequence of one delta against a runner, with the result rules: True when at least one
// statement ran and none failed; the first failure stops. (Transactions are the caller's.)
bool runDeltaStatements(const DataPacket& delta, const QString& tableName, const QString& keyField,
                        const StatementRunner& run, DbEngine engine = DbEngine::SqlServer);

// Master then details: True when the master gave at least one statement and all its statements ran,
// the detail delta has rows, every detail statement ran and the last detail row gave a statement.
// A failing master statement stops before any detail.
bool runMasterDetailStatements(const DataPacket& master, const QString& masterTable, const QString& masterKey,
                               const DataPacket& detail, const QString& detailTable, const QString& detailKey,
                               const StatementRunner& run, DbEngine engine = DbEngine::SqlServer);

// A delta as it arrives in a call: Null (nothing to do) or the packet's bytes, decoded within the
// call's budget. Throws for anything else, for bytes that are not a delta, or for a delta past the
// budget (DataPacketError, saying which budget); a packet refused is logged, naming the parameter.
bool deltaIsNull(const QVariant& delta);
DataPacket deltaFromVariant(const QVariant& delta, const char* what, DecodeBudget& budget);

} // namespace nv::dataserver
