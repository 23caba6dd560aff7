// The client calls; see ClientCalls.h.
#include "dataclient/ClientCalls.h"

#include "dataclient/DataClientLog.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataMessages.h"
#include "foundation/data/DataPacketError.h"
#include "foundation/data/DataWorkers.h"
#include "foundation/data/DbConnections.h"
#include "foundation/data/SilentAbort.h"
#include "foundation/data/TopenMsSql.h"

#include <type_traits>

namespace nv {

namespace {

// Every OpenSql overload shows the query message when DbOnline is false. ExecSqlAny shows the
// update message only in remote mode, because local mode returns before its online check.
const QString OfflineQuery = QStringLiteral("断网状态，不能查询！");
const QString OfflineUpdate = QStringLiteral("断网状态，不能更新！");

} // namespace

// The field is built from the global connect record on each call, so the next call sees any change
// to ConnectRec. For example, ScnDataBase "shop" and ScnPass "pw" give "shop/pw".
QString clientDbName()
{
    return ConnectRec.ScnDataBase + QLatin1Char('/') + ConnectRec.ScnPass;
}

void GetLargeDataAny(const QString& cmdStr, int rcount, QVariant& data)
{
    if (IsLocalMode()) {
        GetLargeDataLocal(clientDbName(), cmdStr, rcount, data);
        return;
    }
    // With no socket connection, `data` keeps whatever the caller put in it. A failing invoke
    // throws straight through to the caller.
    if (SocketConnection* connection = GetSocketConnection())
        data = connection->invoke(QStringLiteral("GetLargeData"), {clientDbName(), cmdStr, rcount});
}

namespace {

// A query's packet into the caller's form of it (the whole table, or a reader over its bytes).
template <typename PacketForm>
bool openPacket(PacketForm& dataSet, const QString& sql, int rcount, bool showError)
{
    // The online check comes before the reset, so an offline call leaves the caller's previous
    // data set untouched.
    if (!ConnectRec.DbOnline) {
        showDataMessage(1, OfflineQuery);
        return false;
    }
    // The data set is reset before the fetch, so a reply that is not bytes, or one that cannot be
    // decoded, leaves an empty data set instead of the last result.
    dataSet = PacketForm();
    QVariant data = VarNull();
    GetLargeDataAny(sql, rcount, data);
    // Null, Empty or any other non-byte reply means no result: false, with no message and no log
    // line.
    if (data.metaType().id() != QMetaType::QByteArray)
        return false;
    try {
        // The construction is chosen at compile time: a DataPacket is decoded through fromBytes,
        // and a reader is constructed over the bytes.
        if constexpr (std::is_same_v<PacketForm, DataPacket>)
            dataSet = DataPacket::fromBytes(data.toByteArray());
        else
            dataSet = PacketForm(data.toByteArray());
    } catch (const DataPacketError& e) {
        qCWarning(lcDataClient).noquote()
            << "the data packet of a query could not be read:" << e.message() << "; query:" << sql;
        // The failure is always logged; the box appears only when showError is set.
        if (showError)
            showDataMessage(1, e.message() + QStringLiteral("\n\n") + sql);
        return false;
    }
    return dataSet.rowCount() > 0;
}

} // namespace

bool OpenSql(DataPacket& dataSet, const QString& sql, int rcount, bool showError)
{
    return openPacket(dataSet, sql, rcount, showError);
}

bool OpenSql(DataPacketReader& dataSet, const QString& sql, int rcount, bool showError)
{
    return openPacket(dataSet, sql, rcount, showError);
}

bool OpenSql(QSqlQuery& dataSet, const QString& sql, int rcount, bool showError)
{
    Q_UNUSED(rcount); // the caller reads as many rows as it wants from its own query
    if (!ConnectRec.DbOnline) {
        showDataMessage(1, OfflineQuery);
        return false;
    }
    // A failing Open arrives as SilentAbort. The opener's LastError then holds the database's
    // message, which the box shows with the SQL.
    TopenMsSql opener(&dataSet, sql);
    try {
        opener.Open();
    } catch (const SilentAbort&) {
        // The failed query's result is released so the caller's query can be used again.
        dataSet.finish();
        if (showError)
            showDataMessage(1, opener.LastError + QStringLiteral("\n\n") + sql);
        return false;
    }
    // Not empty: the first row is there (a forward-only query cannot look ahead and come back).
    if (dataSet.isForwardOnly())
        return dataSet.next();
    // first() tests for a row, then the query goes back before the first row. A caller's usual
    // while (next()) loop then still starts at row one.
    const bool any = dataSet.first();
    dataSet.seek(QSql::BeforeFirstRow);
    return any;
}

bool ExecSqlAny(const QString& cmdStr, bool showMsg)
{
    // Local mode skips the online check. showMsg chooses between the two local statement workers.
    if (IsLocalMode())
        return showMsg ? ExecSqlLocal(clientDbName(), cmdStr, true) : ExecSqlLocalMsg(clientDbName(), cmdStr);
    if (!ConnectRec.DbOnline) {
        showDataMessage(1, OfflineUpdate);
        return false;
    }
    SocketConnection* connection = GetSocketConnection();
    if (!connection)
        return false;
    return connection->invoke(QStringLiteral("Execsql"), {clientDbName(), cmdStr}).toBool();
}

bool ExecCnAny(const QString& cmdStr)
{
    // The online check comes before the mode check here, unlike in ExecSqlAny, so an offline call
    // is refused in local mode too.
    if (!ConnectRec.DbOnline)
        return false;
    if (IsLocalMode())
        return ExecCnLocal(clientDbName(), cmdStr);
    SocketConnection* connection = GetSocketConnection();
    if (!connection)
        return false;
    return connection->invoke(QStringLiteral("ExecCn"), {clientDbName(), cmdStr}).toBool();
}

} // namespace nv
