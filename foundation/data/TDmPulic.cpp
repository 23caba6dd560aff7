// The shared data module; see TDmPulic.h.
#include "foundation/data/TDmPulic.h"

#include "foundation/core/ConnectSettings.h"
#include "foundation/data/DbConnections.h"
#include "foundation/data/PoolerIdentity.h"

namespace nv {

TDmPulic* DmPulic = nullptr;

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
    if (effective == QLatin1String("mssql") &&
        ConnectRec.UserSqlType.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0)
        effective = QStringLiteral("sqlite");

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
