// The interface of the remote data module, as clients call it: the seven provider operations every
// application server has, then the eight operations of this system. Both the module and the pooler
// (which lends a pooled module for each call) implement it, so they expose the same dispatch table.
// Failures are thrown (std::exception); the dispatch layer turns them into failing result codes with
// the message as description.
#pragma once

#include <QString>
#include <QVariant>

namespace nv::dataserver {

class RdmInterface
{
public:
    virtual ~RdmInterface() = default;

    // Provider operations (the module exports no providers).
    virtual QVariant AS_ApplyUpdates(const QString& ProviderName, const QVariant& Delta, int MaxErrors,
                                     int& ErrorCount, QVariant& OwnerData) = 0;
    virtual QVariant AS_GetRecords(const QString& ProviderName, int Count, int& RecsOut, int Options,
                                   const QString& CommandText, QVariant& Params, QVariant& OwnerData) = 0;
    virtual QVariant AS_DataRequest(const QString& ProviderName, const QVariant& Data) = 0;
    virtual QVariant AS_GetProviderNames() = 0;
    virtual QVariant AS_GetParams(const QString& ProviderName, QVariant& OwnerData) = 0;
    virtual QVariant AS_RowRequest(const QString& ProviderName, const QVariant& Row, int RequestType,
                                   QVariant& OwnerData) = 0;
    virtual void AS_Execute(const QString& ProviderName, const QString& CommandText, QVariant& Params,
                            QVariant& OwnerData) = 0;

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
