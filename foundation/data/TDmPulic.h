// The shared data module: the program's connection to its database, made once at start-up. With
// [DataBase] UserSqlType "sqlite" the SQL Server kinds open the embedded engine instead (each
// database a file AppDir/Data/<name>.db); with any kind but "mssql", "sql" and "sqlite" (empty means
// "mssql") they connect nothing and say which value of which file is wrong. The "client" kind connects to a
// data exchange server's pooler through the socket server instead of to a database, over the socket
// connection the program installed at start-up (see SocketConnection.h); a program that installed none gets a
// failed connect with a message saying so.
#pragma once

#include "foundation/data/SocketConnection.h"

#include <QString>

#include <memory>

namespace nv {

class TDmPulic
{
public:
    // Connects with kind "sql" unless told not to (tests, programs that pick the kind themselves).
    explicit TDmPulic(bool connect = true);
    ~TDmPulic();
    TDmPulic(const TDmPulic&) = delete;
    TDmPulic& operator=(const TDmPulic&) = delete;

    // "sql"/"mssql": SQL Server (or the embedded engine, see above) on "Master"; "sqlite": the
    // embedded engine; "client": the pooler of the store build when UserRec.UserKind is "Pos", else of
    // the back-office build, at ConnectRec.ClientHost:Port. Sets DbPassword and DbOnline; a failed
    // "client" connect leaves both as they were.
    bool ConnectDatabase(const QString& kind);
    void DataModuleCreate();

    // The socket connection of the "client" kind: made by the first "client" connect with the kind
    // the program installed (setSocketConnectionFactory), null before.
    SocketConnection* Scn() const { return m_scn.get(); }

private:
    std::unique_ptr<SocketConnection> m_scn;
};

// The program's data module, set by the constructor of TDmPulic.
extern TDmPulic* DmPulic;

} // namespace nv
