// The remote data module: the worker object behind every client call. It keeps no state of its own;
// each operation hands its arguments to a data worker on the shared database connection. The module
// exports no providers, so the provider operations fail by name (com::AppServer's defaults). One class serves
// the three builds.
#pragma once

#include "dataserver/RdmInterface.h"
#include "dataserver/TClassZip.h"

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
    static QString ServerTimeText(const QDateTime& time);

private:
    qint64 m_inflateCap;
};

} // namespace nv::dataserver
