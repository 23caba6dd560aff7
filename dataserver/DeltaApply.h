// Applying client change deltas to the client's database: one table (ApplyDelta) or a master table
// and its detail table (ApplyMasterDetail). The database switch and every statement of a call run as
// one job on the shared connection, inside one transaction: committed when the result is True, rolled
// back when it is False or a failure is thrown, so a delta is applied all or nothing. A failing
// statement is written to the operation log with the database's reason and ends the call; so does a
// modify that matches no row (the record was changed or deleted meanwhile, or its key is not what the
// client thinks), naming the table and key. A delete that matches no row is logged as a warning and
// the delta goes on (a till resending a delete must not be stuck). UserCode and PcName are not used.
//
// The password is checked before anything of a delta is decoded: a caller without it is answered
// False at once, whatever it sent. The deltas of one call are decoded within one DecodeBudget (the
// call's and the process's share); a call past it fails, logged, before any statement runs.
#pragma once

#include <QString>
#include <QVariant>

namespace nv::dataserver {

bool ApplyDelta(const QString& DBName, const QVariant& Delta, const QString& TableName,
                const QString& KeyField, const QString& UserCode, const QString& PcName);

// Both deltas Null: False. Exactly one Null: fails (nothing to pair it with).
bool ApplyMasterDetail(const QString& DBName, const QVariant& Mdelta, const QString& MtableName,
                       const QString& MkeyField, const QVariant& Ddetla, const QString& DtableName,
                       const QString& DkeyField, const QString& UserCode, const QString& PcName);

} // namespace nv::dataserver
