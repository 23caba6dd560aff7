// Forwarding through a pooled module: the lease hands the instance back on every path.
#include "dataserver/RdmPooler.h"

namespace nv::dataserver {

QVariant RdmPooler::AS_ApplyUpdates(const QString& ProviderName, const QVariant& Delta, int MaxErrors,
                                    int& ErrorCount, QVariant& OwnerData)
{
    // acquire may throw PoolError with the lock-failure text after the timeout or the busy text
    // once the pool is closed; the lease is a temporary living to the end of this statement, so
    // the instance is held through the forwarded call and handed back afterwards, even if the call
    // throws.
    return m_pool.acquire()->AS_ApplyUpdates(ProviderName, Delta, MaxErrors, ErrorCount, OwnerData);
}

QVariant RdmPooler::AS_GetRecords(const QString& ProviderName, int Count, int& RecsOut, int Options,
                                  const QString& CommandText, QVariant& Params, QVariant& OwnerData)
{
    // RecsOut, Params and OwnerData are references passed straight through, so the borrowed
    // module's writes reach the caller.
    return m_pool.acquire()->AS_GetRecords(ProviderName, Count, RecsOut, Options, CommandText, Params,
                                           OwnerData);
}

QVariant RdmPooler::AS_DataRequest(const QString& ProviderName, const QVariant& Data)
{
    return m_pool.acquire()->AS_DataRequest(ProviderName, Data);
}

QVariant RdmPooler::AS_GetProviderNames()
{
    // Consecutive calls on one pooler may land on different instances (the first free one in
    // creation order), so no state carries over between them.
    return m_pool.acquire()->AS_GetProviderNames();
}

QVariant RdmPooler::AS_GetParams(const QString& ProviderName, QVariant& OwnerData)
{
    return m_pool.acquire()->AS_GetParams(ProviderName, OwnerData);
}

QVariant RdmPooler::AS_RowRequest(const QString& ProviderName, const QVariant& Row, int RequestType,
                                  QVariant& OwnerData)
{
    return m_pool.acquire()->AS_RowRequest(ProviderName, Row, RequestType, OwnerData);
}

void RdmPooler::AS_Execute(const QString& ProviderName, const QString& CommandText, QVariant& Params,
                           QVariant& OwnerData)
{
    // With no result, the lease is still released when the statement ends.
    m_pool.acquire()->AS_Execute(ProviderName, CommandText, Params, OwnerData);
}

QVariant RdmPooler::GetLargeData(const QString& DBName, const QString& CmdStr, int Rcount)
{
    // The return value is built before the lease is destroyed, so the result never comes from an
    // instance already handed back.
    return m_pool.acquire()->GetLargeData(DBName, CmdStr, Rcount);
}

bool RdmPooler::ExecSql(const QString& DBName, const QString& CmdStr)
{
    return m_pool.acquire()->ExecSql(DBName, CmdStr);
}

QString RdmPooler::GetServerTime()
{
    // Even this call, which needs no connection in RemoteDataModule, holds an instance and can
    // time out when every one is busy.
    return m_pool.acquire()->GetServerTime();
}

bool RdmPooler::ExecCn(const QString& DBName, const QString& CmdStr)
{
    return m_pool.acquire()->ExecCn(DBName, CmdStr);
}

bool RdmPooler::ApplyUpdateDelta(const QString& DBName, const QVariant& Delta, const QString& TableName,
                                 const QString& KeyField, const QString& UserCode, const QString& PcName)
{
    return m_pool.acquire()->ApplyUpdateDelta(DBName, Delta, TableName, KeyField, UserCode, PcName);
}

bool RdmPooler::ApplyupdateMD(const QString& DBName, const QVariant& Mdelta, const QString& MtableName,
                              const QString& MkeyField, const QVariant& Ddetla, const QString& DtableName,
                              const QString& DkeyField, const QString& UserCode, const QString& PcName)
{
    return m_pool.acquire()->ApplyupdateMD(DBName, Mdelta, MtableName, MkeyField, Ddetla, DtableName,
                                           DkeyField, UserCode, PcName);
}

QString RdmPooler::GetLoginUserInfo()
{
    // With RemoteDataModule instances the login list is shared process-wide, so any instance gives
    // the same text.
    return m_pool.acquire()->GetLoginUserInfo();
}

bool RdmPooler::UpPosXsData_List(const QString& DBName, const QVariant& ValueList)
{
    return m_pool.acquire()->UpPosXsData_List(DBName, ValueList);
}

} // namespace nv::dataserver
