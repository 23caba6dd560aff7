// The shared data module; see TDmPulic.h.
#include "foundation/data/TDmPulic.h"

#include "foundation/core/ConnectSettings.h"
#include "foundation/data/DbConnections.h"

namespace nv {

TDmPulic* DmPulic = nullptr;

namespace {

// The poolers a "client" connection reaches: the store build's and the back-office build's.
const QString PosPoolerClsid = QStringLiteral("{89CC4073-3D56-46C7-96F1-668FD9FB37C8}");
const QString PosPoolerProgid = QStringLiteral("NvsoftPosServer.NVPosPooler");
const QString MisPoolerClsid = QStringLiteral("{5D0377E7-EBFE-434E-AE49-6B2EA5E51DD3}");
const QString MisPoolerProgid = QStringLiteral("NvsoftMisServer.NVMisPooler");

} // namespace

TDmPulic::TDmPulic(bool connect) : m_scn(NewSocketConnection())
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
        result = OpenSqliteConnection();
        UseMsConnection();
    } else if (effective == QLatin1String("client")) {
        const bool pos = UserRec.UserKind == QLatin1String("Pos");
        if (!m_scn)
            return false;
        if (!OpenSocketConnection(*m_scn, pos ? PosPoolerClsid : MisPoolerClsid,
                                  pos ? PosPoolerProgid : MisPoolerProgid, ConnectRec.ClientHost,
                                  ConnectRec.Port, true))
            return false;
        result = true;
        UseSocketConnection(m_scn.get());
    }
    SetDbPassword(ConnectRec.Pass);
    ConnectRec.DbOnline = result;
    return result;
}

} // namespace nv
