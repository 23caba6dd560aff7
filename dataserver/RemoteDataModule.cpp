// The module's operations: each hands its arguments to a data worker.
#include "dataserver/RemoteDataModule.h"

#include "foundation/data/ModuleConnection.h"

#include "dataserver/DeltaApply.h"
#include "dataserver/LoginUserList.h"
#include "dataserver/UploadBatch.h"
#include "foundation/core/AppDir.h"
#include "foundation/data/DataWorkers.h"

#include <stdexcept>

namespace nv::dataserver {

// The cap is only used by UpPosXsData_List.
RemoteDataModule::RemoteDataModule(qint64 inflateCap) : m_inflateCap(inflateCap) {}

QVariant RemoteDataModule::GetLargeData(const QString& DBName, const QString& CmdStr, int Rcount)
{
    // The scope runs the worker below on this module's own connection and lasts until the method
    // returns or throws.
    ModuleConnection::Scope scope(m_connection);
    QVariant Rvalue;
    // The worker fills Rvalue through its out parameter; it starts as an invalid QVariant.
    GetLargeDataLocal(DBName, CmdStr, Rcount, Rvalue);
    return Rvalue;
}

bool RemoteDataModule::ExecSql(const QString& DBName, const QString& CmdStr)
{
    ModuleConnection::Scope scope(m_connection);
    return ExecSqlLocal(DBName, CmdStr, false);
}

QString RemoteDataModule::GetServerTime()
{
    // Needs no connection: it formats the server's local clock.
    return serverTimeText(QDateTime::currentDateTime());
}

bool RemoteDataModule::ExecCn(const QString& DBName, const QString& CmdStr)
{
    ModuleConnection::Scope scope(m_connection);
    return ExecCnLocal(DBName, CmdStr);
}

bool RemoteDataModule::ApplyUpdateDelta(const QString& DBName, const QVariant& Delta,
                                        const QString& TableName, const QString& KeyField,
                                        const QString& UserCode, const QString& PcName)
{
    ModuleConnection::Scope scope(m_connection);
    return ApplyDelta(DBName, Delta, TableName, KeyField, UserCode, PcName);
}

bool RemoteDataModule::ApplyupdateMD(const QString& DBName, const QVariant& Mdelta, const QString& MtableName,
                                     const QString& MkeyField, const QVariant& Ddetla,
                                     const QString& DtableName, const QString& DkeyField,
                                     const QString& UserCode, const QString& PcName)
{
    ModuleConnection::Scope scope(m_connection);
    return ApplyMasterDetail(DBName, Mdelta, MtableName, MkeyField, Ddetla, DtableName, DkeyField, UserCode,
                             PcName);
}

QString RemoteDataModule::GetLoginUserInfo()
{
    // Takes no connection scope: it reads LoginUserList.Bin from the programs' folder through the
    // shared list, whose lock serializes all modules, and a read failure throws std::runtime_error
    // to the caller.
    return LoginUserList::instance().loginUserInfo(appFile(QStringLiteral("LoginUserList.Bin")));
}

bool RemoteDataModule::UpPosXsData_List(const QString& DBName, const QVariant& ValueList)
{
    ModuleConnection::Scope scope(m_connection);
    // The cap passed at construction bounds how far the upload batch may inflate.
    return UploadBatch::UpPosXsData_List(DBName, ValueList, m_inflateCap);
}

QString RemoteDataModule::serverTimeText(const QDateTime& time)
{
    // Fields are zero-padded and HH is 24-hour, so for a four-digit year the text is 19
    // characters, with 3 p.m. shown as 15.
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace nv::dataserver
