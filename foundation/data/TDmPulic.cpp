// The shared data module; see TDmPulic.h.
#include "foundation/data/TDmPulic.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/OperLog.h"
#include "foundation/core/SettingsError.h"
#include "foundation/data/DataLog.h"
#include "foundation/data/DataMessages.h"
#include "foundation/data/DbConnections.h"
#include "foundation/data/PoolerIdentity.h"

#include <optional>

namespace nv {

TDmPulic* DmPulic = nullptr;

namespace {

// The database kind [DataBase] UserSqlType names: "mssql" (also "sql", and empty: nothing stored) or
// "sqlite", in any letter case; nothing for any other value. A misspelt kind must not fall back to
// SQL Server: the failure would then be reported as a SQL Server login problem, far from its cause.
std::optional<QString> databaseKind(const QString& userSqlType)
{
    const QString type = userSqlType.trimmed().toLower();
    if (type.isEmpty() || type == QLatin1String("mssql") || type == QLatin1String("sql"))
        return QStringLiteral("mssql");
    if (type == QLatin1String("sqlite"))
        return QStringLiteral("sqlite");
    return std::nullopt;
}

void reportUnknownKind()
{
    const QString text = SettingsError(appFile(QStringLiteral("Sys.ini")), QStringLiteral("DataBase"),
                                       QStringLiteral("UserSqlType"), ConnectRec.UserSqlType,
                                       QStringLiteral("is not known (mssql, sql, sqlite): no database is "
                                                      "connected"))
                             .message();
    qCWarning(lcData).noquote() << text;
    WriteOperLog(QStringLiteral("Log\\"), text);
    if (UserRec.UserKind != QLatin1String("Pos"))
        showDataMessage(1, text);
}

} // namespace

TDmPulic::TDmPulic(bool connect)
{
    DmPulic = this;
    if (connect)
        DataModuleCreate();
}

TDmPulic::~TDmPulic()
{
    if (GetSocketConnection() == m_scn.get())
        UseSocketConnection(nullptr);
    if (DmPulic == this)
        DmPulic = nullptr;
}

void TDmPulic::DataModuleCreate()
{
    ConnectDatabase(QStringLiteral("sql"));
}

bool TDmPulic::ConnectDatabase(const QString& kind)
{
    bool result = false;
    ConnectRec.DataBase = QStringLiteral("Master");
    const QString loginKind = ConnectRec.SqlConWay == 0 ? QStringLiteral("sql") : QStringLiteral("sqlWindow");
    QString effective = kind == QLatin1String("sql") ? QStringLiteral("mssql") : kind;
    if (effective == QLatin1String("mssql")) {
        const std::optional<QString> stored = databaseKind(ConnectRec.UserSqlType);
        if (!stored) {
            reportUnknownKind();
            SetDbPassword(ConnectRec.Pass);
            ConnectRec.DbOnline = false;
            return false;
        }
        effective = *stored;
    }

    if (effective == QLatin1String("mssql")) {
        result = OpenMsConnection(loginKind, ConnectRec.Server, ConnectRec.DataBase, ConnectRec.User,
                                  ConnectRec.Pass);
        UseMsConnection();
    } else if (effective == QLatin1String("sqlite")) {
        result = openSqliteConnection();
        UseMsConnection();
    } else if (effective == QLatin1String("client")) {
        const PoolerIdentity& pooler = UserRec.UserKind == QLatin1String("Pos") ? posPooler() : misPooler();
        // Made here rather than in the constructor, so a program may install its kind after
        // creating the module; without one the connection refuses to connect (with the reason).
        if (!m_scn)
            m_scn = newSocketConnection();
        if (!OpenSocketConnection(*m_scn, pooler.clsid, pooler.progId, ConnectRec.ClientHost, ConnectRec.Port,
                                  true))
            return false;
        result = true;
        UseSocketConnection(m_scn.get());
    }
    SetDbPassword(ConnectRec.Pass);
    ConnectRec.DbOnline = result;
    return result;
}

} // namespace nv
