// Connection openers and mode switches; see DbConnections.h.
#include "foundation/data/DbConnections.h"

#include "foundation/core/ConnectSettings.h"
#include "foundation/core/OperLog.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DataLog.h"
#include "foundation/data/DataMessages.h"
#include "foundation/data/SharedConnection.h"
#include "foundation/data/SqlServerAddress.h"

#include <atomic>

namespace nv {

namespace {

std::atomic<SocketConnection*> socketConn{nullptr};

// An ODBC attribute value in braces; a closing brace inside is doubled.
QString braced(const QString& value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + escaped + QLatin1Char('}');
}

void showConnectFailure(const QString& kind, const QString& server, const QString& detail)
{
    // The driver's detail goes to the log stream only; it never holds the connection string.
    qCWarning(lcData).noquote() << "database connection failed:" << kind << server << detail;
    if (UserRec.UserKind != QLatin1String("Pos"))
        showDataMessage(1, QStringLiteral("(%1:%2)数据库连接失败！").arg(kind, server));
}

// Why a SQL Server login failed, for the operator: the server, the login kind and, for the Windows
// login, the setting to change. On stderr and in the operation log; never the password.
void reportMsLoginFailure(const QString& kind, const QString& server, const QString& user,
                          const QString& detail)
{
    QString text;
    if (kind == QLatin1String("sqlWindow"))
        text = QStringLiteral(
                   "SQL Server %1: the Windows login (\"sqlWindow\", [DataBase] SqlConWay=%2) failed: "
                   "%3\nFrom Linux this login works only with a Kerberos ticket for the server; "
                   "to use a SQL Server login instead, set [DataBase] SqlConWay=0 with User and Pass.")
                   .arg(server)
                   .arg(ConnectRec.SqlConWay)
                   .arg(detail);
    else
        text = QStringLiteral(
                   "SQL Server %1: the SQL Server login (\"sql\") as user \"%2\" failed: %3\n"
                   "Check [DataBase] Server, User and Pass (and that the server takes SQL Server logins).")
                   .arg(server, user, detail);
    qCWarning(lcData).noquote() << text;
    WriteOperLog(QStringLiteral("Log\\"), text);
}

} // namespace

QString msConnectString(const QString& kind, const QString& server, const QString& database,
                        const QString& user, const QString& pass, int timeoutSeconds)
{
    if (kind != QLatin1String("sql") && kind != QLatin1String("sqlWindow"))
        return QString();
    const SqlServerAddress address = SqlServerAddress::parse(server);

    QStringList parts;
    parts << QStringLiteral("DRIVER={FreeTDS}");
    if (address.instance.isEmpty())
        parts << QStringLiteral("SERVER=") + braced(address.host)
              << QStringLiteral("PORT=") + braced(address.port);
    else
        parts << QStringLiteral("SERVER=") + braced(address.host + QLatin1Char('\\') + address.instance);
    parts << QStringLiteral("DATABASE=") + braced(database);
    if (kind == QLatin1String("sql")) {
        parts << QStringLiteral("UID=") + braced(user);
        if (!pass.isEmpty())
            parts << QStringLiteral("PWD=") + braced(pass);
    } else {
        parts << QStringLiteral("Trusted_Connection=Yes");
    }
    parts << QStringLiteral("APP={Nvsoft}") << QStringLiteral("ClientCharset=UTF-8");
    // Every statement is bounded in time, so a server that stops answering cannot hold the data lock
    // (and every call queued behind it) for ever. The login time-out is set on the connection
    // (SharedConnection).
    parts << QStringLiteral("Timeout=%1").arg(statementTimeout(timeoutSeconds));
    return parts.join(QLatin1Char(';'));
}

int statementTimeout(int timeoutSeconds)
{
    return timeoutSeconds > 0 ? timeoutSeconds : DefaultStatementTimeout;
}

bool OpenMsConnection(const QString& kind, const QString& server, const QString& database,
                      const QString& user, const QString& pass)
{
    ConnectRec.CurDataBase = database;
    if (ConnectRec.NoConnect)
        return false;
    const QString connectString = msConnectString(kind, server, database, user, pass, ConnectRec.TimeOut);
    QString error;
    if (connectString.isEmpty()) {
        showConnectFailure(kind, server, QStringLiteral("unknown login kind"));
        return false;
    }
    const bool opened = DataLock::run(
        [&] { return SharedConnection::openSqlServer(connectString, ConnectRec.TimeOut, server, &error); });
    if (!opened) {
        reportMsLoginFailure(kind, server, user, error);
        showConnectFailure(kind, server, error);
    }
    return opened;
}

bool openSqliteConnection()
{
    ConnectRec.CurDataBase = QStringLiteral("Master");
    if (ConnectRec.NoConnect)
        return false;
    QString error;
    const bool opened = DataLock::run([&] { return SharedConnection::openSqlite(&error); });
    if (!opened)
        showConnectFailure(QStringLiteral("sqlite"), QStringLiteral("Data"), error);
    return opened;
}

bool OpenSocketConnection(SocketConnection& connection, const QString& serverGuid, const QString& serverName,
                          const QString& host, const QString& port, bool showMessage)
{
    ConnectRec.CurDataBase = ConnectRec.ScnDataBase;
    if (ConnectRec.NoConnect)
        return false;
    connection.disconnect();
    if (host.isEmpty())
        return true;
    bool portOk = false;
    const uint portNumber = port.trimmed().toUInt(&portOk);
    try {
        if (!portOk || portNumber == 0 || portNumber > 65535)
            throw std::runtime_error(QStringLiteral("\"%1\" is not a port number").arg(port).toStdString());
        connection.connect(host, quint16(portNumber), serverGuid, serverName);
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcData).noquote() << "connection to" << host << port << serverName << "failed:" << e.what();
        if (showMessage)
            showDataMessage(1, QStringLiteral("连接远程服务器失败，请重新尝试！"));
        return false;
    }
}

// The mode flags, the dialect and the password are read by the workers on the database thread while
// calls are served; they are written there too (inside a job), so a call never sees them half-set.
void UseMsConnection()
{
    DataLock::run([] {
        MsMode = true;
        LocalMode = true;
        RemoteMode = false;
        SqlDialect = QStringLiteral("SQL");
    });
}

void UseSocketConnection(SocketConnection* connection)
{
    DataLock::run([connection] {
        socketConn = connection;
        MsMode = false;
        LocalMode = false;
        RemoteMode = true;
        SqlDialect = QStringLiteral("SQL");
    });
}

SocketConnection* GetSocketConnection()
{
    return socketConn;
}

bool IsLocalMode()
{
    return LocalMode;
}

bool IsAdoMode()
{
    return !MsMode;
}

void SetDbPassword(const QString& pass)
{
    DataLock::run([&pass] { DbPassword = pass; });
}

} // namespace nv
