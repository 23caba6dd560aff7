// The remote data module: the worker object behind every client call. Its one state is its own
// database connection: each data operation runs its data worker on the calling thread, on that
// connection (ModuleConnection), so modules of the pool work side by side. The module
// exports no providers, so the provider operations fail by name. One class serves the three builds.
#pragma once

#include "dataserver/RdmInterface.h"
#include "dataserver/TClassZip.h"
#include "foundation/data/ModuleConnection.h"

#include <QDateTime>

namespace nv::dataserver {

class RemoteDataModule : public RdmInterface
{
public:
    // `inflateCap` bounds the inflated size of an upload batch.
    explicit RemoteDataModule(qint64 inflateCap = TClassZip::kDefaultInflateCap);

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

    // "yyyy-MM-dd hh:mm:ss", 24-hour clock.
    static QString ServerTimeText(const QDateTime& time);

private:
    qint64 m_inflateCap;
    ModuleConnection m_connection;
};

} // namespace nv::dataserver
