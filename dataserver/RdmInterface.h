// The interface of the remote data module, as clients call it: the seven provider operations every
// application server has (com::AppServer), then the eight operations of this system. Both the module and the
// pooler (which lends a pooled module for each call) implement it, so they expose the same dispatch table.
// Failures are thrown (std::exception); the dispatch layer turns them into failing result codes with
// the message as description.
#pragma once

#include "comserver/AppServer.h"

#include <QString>
#include <QVariant>

namespace nv::dataserver {

class RdmInterface : public com::AppServer
{
public:
    // The system's operations; the result is the last (output) parameter of each.
    virtual QVariant GetLargeData(const QString& DBName, const QString& CmdStr, int Rcount) = 0;
    virtual bool ExecSql(const QString& DBName, const QString& CmdStr) = 0;
    virtual QString GetServerTime() = 0;
    virtual bool ExecCn(const QString& DBName, const QString& CmdStr) = 0;
    virtual bool ApplyUpdateDelta(const QString& DBName, const QVariant& Delta, const QString& TableName,
                                  const QString& KeyField, const QString& UserCode,
                                  const QString& PcName) = 0;
    virtual bool ApplyupdateMD(const QString& DBName, const QVariant& Mdelta, const QString& MtableName,
                               const QString& MkeyField, const QVariant& Ddetla, const QString& DtableName,
                               const QString& DkeyField, const QString& UserCode, const QString& PcName) = 0;
    virtual QString GetLoginUserInfo() = 0;
    virtual bool UpPosXsData_List(const QString& DBName, const QVariant& ValueList) = 0;
};

} // namespace nv::dataserver
