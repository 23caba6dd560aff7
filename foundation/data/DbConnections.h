// Opening the process's connection and the mode switches that tell the rest of the layer which
// connection is in use: SQL Server (through ODBC and FreeTDS), the embedded engine (files under
// AppDir/Data), or a socket connection to a data exchange server's pooler. The database connections
// are opened on the database thread (DataLock); the mode flags and the password are the globals of
// foundation/core/ConnectSettings.h.
#pragma once

#include "foundation/data/SocketConnection.h"

#include <QString>

namespace nv {

// The ODBC connection string for a SQL Server login kind ("sql": user and password, "sqlWindow":
// integrated login); empty for any other kind. Every value is brace-quoted, so a value cannot add
// attributes of its own; server "." (or "(local)") means 127.0.0.1 port 1433, "host,port" gives the
// port and "host\instance" an instance. The string holds the password: never log or show it.
// timeoutSeconds ([DataBase] TimeOut) also bounds every statement (statementTimeout).
QString msConnectString(const QString& kind, const QString& server, const QString& database,
                        const QString& user, const QString& pass, int timeoutSeconds);

// The time-out of a SQL Server statement: the [DataBase] TimeOut in seconds, never unlimited (a
// TimeOut of 0 or less, as with no Sys.ini, gives the key's default).
constexpr int DefaultStatementTimeout = 10;
int statementTimeout(int timeoutSeconds);

// Opens the shared connection to SQL Server; on failure shows "(kind:server)数据库连接失败！" (not for
// the store build's user kind "Pos"), writes why to stderr and the operation log (the server, the
// login kind and, for the Windows login, "[DataBase] SqlConWay=0 with User and Pass") and gives
// false. The settings are kept: later calls connect again (SharedConnection).
bool OpenMsConnection(const QString& kind, const QString& server, const QString& database,
                      const QString& user, const QString& pass);
// Opens the shared connection on the embedded engine's "Master"; on failure the same box as above.
bool openSqliteConnection();
// Connects `connection` to a pooler (class id, program identifier) through the socket server at
// host:port. An empty host gives true without connecting; a failure shows "连接远程服务器失败，请重新尝试！"
// when showMessage is set, and gives false.
bool OpenSocketConnection(SocketConnection& connection, const QString& serverGuid, const QString& serverName,
                          const QString& host, const QString& port, bool showMessage);

// Mode switches: SQL Server (or embedded engine) mode, remote mode through `connection`.
void UseMsConnection();
void UseSocketConnection(SocketConnection* connection);
SocketConnection* GetSocketConnection();
bool IsLocalMode();
// There is no ADO connection here: true only before the first mode switch, when no connection is
// selected and the workers refuse to run.
bool IsAdoMode();
void SetDbPassword(const QString& pass);

} // namespace nv
