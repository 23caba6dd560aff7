// One set of calls for a program that fetches data and runs statements whether it holds the database
// connection itself (local mode: the data workers) or reaches a data exchange server's pooler through
// the socket server (remote mode: the pooler's GetLargeData, ExecSql and ExecCn by name). The
// database field of every call is ConnectRec.ScnDataBase + "/" + ConnectRec.ScnPass in both modes.
#pragma once

#include "foundation/data/DataPacket.h"
#include "foundation/data/DataPacketReader.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace nv {

// The database field the calls send.
QString clientDbName();

// The data packet of a query into `data` (bytes, or Null/Empty as the worker or server leaves it).
// Local mode: GetLargeDataLocal; remote mode: the pooler's GetLargeData; no connection: `data`
// unchanged. Remote failures (the server's error, a broken connection) are thrown to the caller.
void GetLargeDataAny(const QString& cmdStr, int rcount, QVariant& data);

// Fills `dataSet` with the result of `sql` (at most rcount rows, -1 all): true when it holds at least
// one row. Offline (not DbOnline): the box "断网状态，不能查询！" and false. A packet the server left
// empty leaves the data set empty. Remote failures are thrown to the caller.
bool OpenSql(DataPacket& dataSet, const QString& sql, int rcount, bool showError);
// The same into a reader over the packet's bytes, for a caller that goes through the rows once
// (a report, an export): no value list per row is made. The packet's layout is checked here; a cell
// that does not fit its field throws DataPacketError when its row is read.
bool OpenSql(DataPacketReader& dataSet, const QString& sql, int rcount, bool showError);
// Opens `sql` on the caller's own query (used on the thread that owns the query's connection): true
// when it gives at least one row. Offline: the box above and false; a failing query: false and, with
// showError, the box with the database's message and the SQL.
bool OpenSql(QSqlQuery& dataSet, const QString& sql, int rcount, bool showError);

// Executes a statement. Local mode: the statement worker (with its error box); remote mode while
// online: the pooler's ExecSql; remote mode offline: the box "断网状态，不能更新！" and false.
bool ExecSqlAny(const QString& cmdStr, bool showMsg);

// Executes a command directly on the connection: false at once (no box) when offline.
bool ExecCnAny(const QString& cmdStr);

} // namespace nv
