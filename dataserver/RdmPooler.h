// The pooler: the class clients create. It implements the module's interface by borrowing a module
// instance from the process-wide pool for each call and forwarding the call to it; the instance goes
// back to the pool however the call ends. A module failure reaches the caller unchanged.
#pragma once

#include "dataserver/ModulePool.h"
#include "dataserver/RdmInterface.h"

namespace nv::dataserver {

using RdmPool = ModulePool<RdmInterface>;

class RdmPooler : public RdmInterface
{
public:
    explicit RdmPooler(RdmPool& pool) : m_pool(pool) {}

    QVariant AS_ApplyUpdates(const QString& ProviderName, const QVariant& Delta, int MaxErrors,
                             int& ErrorCount, QVariant& OwnerData) override;
    QVariant AS_GetRecords(const QString& ProviderName, int Count, int& RecsOut, int Options,
                           const QString& CommandText, QVariant& Params, QVariant& OwnerData) override;
    QVariant AS_DataRequest(const QString& ProviderName, const QVariant& Data) override;
    QVariant AS_GetProviderNames() override;
    QVariant AS_GetParams(const QString& ProviderName, QVariant& OwnerData) override;
    QVariant AS_RowRequest(const QString& ProviderName, const QVariant& Row, int RequestType,
                           QVariant& OwnerData) override;
    void AS_Execute(const QString& ProviderName, const QString& CommandText, QVariant& Params,
                    QVariant& OwnerData) override;

    QVariant GetLargeData(const QString& DBName, const QString& CmdStr, int Rcount) override;
    bool ExecSql(const QString& DBName, const QString& CmdStr) override;
    QString GetServerTime() override;
    bool ExecCn(const QString& DBName, const QString& CmdStr) override;
    bool ApplyUpdateDelta(const QString& DBName, const QVariant& Delta, const QString& TableName,
                          const QString& KeyField, const QString& UserCode, const QString& PcName) override;
    bool ApplyupdateMD(const QString& DBName, const QVariant& Mdelta, const QString& MtableName,
                       const QString& MkeyField, const QVariant& Ddetla, const QString& DtableName,
                       const QString& DkeyField, const QString& UserCode, const QString& PcName) override;
    QString GetLoginUserInfo() override;
    bool UpPosXsData_List(const QString& DBName, const QVariant& ValueList) override;

private:
    RdmPool& m_pool;
};

} // namespace nv::dataserver
