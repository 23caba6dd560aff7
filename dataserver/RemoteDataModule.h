// The remote data module: the worker object behind every client call. Its one state is its own
// database connection: each data operation runs its data worker on the calling thread, on that
// connection (ModuleConnection), so modules of the pool work side by side. The module
// exports no providers, so the provider operations fail by name (com::AppServer's defaults). One class serves
// the three builds.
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
    static QString serverTimeText(const QDateTime& time);

private:
    qint64 m_inflateCap;
    ModuleConnection m_connection;
};

} // namespace nv::dataserver
