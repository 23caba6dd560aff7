// The one database connection the process shares, on the database thread (DataLock): which engine it
// is, opening it, and the database switch. SQL Server is reached through ODBC and FreeTDS; the
// embedded engine keeps each database in a file AppDir/Data/<name>.db ("Master" included), and
// switching to a database there makes its file current, opening it on the database thread the first
// time (the files stay open, so switching back and forth costs nothing).
//
// A lost server. The SQL Server settings are kept once given, so a connection that the driver reports
// dead (the server restarted, the network dropped) is closed and opened again with them by the next
// use, which also switches back to the database of the last switch. A switch that finds the link gone
// is the first thing a call sends, so nothing of the call has run: it reconnects and switches once
// more. When the server cannot be reached the use fails with a DatabaseError naming the server, and
// the next use tries again. An outage is logged once on stderr and in the operation log, naming the
// server (never the connection string, which holds the password), and so is its end.
//
// The embedded engine checks at every switch that the database's file is still the one it opened: a
// file that is gone fails the switch naming the file, a file replaced by another (a backup copied
// back with a rename) is opened again, so no call writes to a file nobody sees any more. A switch to
// the database of the connection's previous switch, spelt as its file, looks at the file only when
// something changed in its folder since the last look (DataFolderWatch), else costs nothing.
//
// Every function must run inside a DataLock job (it throws std::logic_error otherwise).
#pragma once

#include <QSqlDatabase>
#include <QString>

#include <cstdint>

namespace nv {

enum class DbEngine
{
    None,
    SqlServer,
    Sqlite
};

struct ConnectionState;
class SqliteStatementCache;

class SharedConnection
{
public:
    static DbEngine engine();
    // The open connection; DatabaseError when none has been opened, or when a lost SQL Server
    // connection cannot be made again.
    static QSqlDatabase database();

    // The prepared statements kept by the current database's connection of the embedded engine
    // (opening it as database() does); std::logic_error on SQL Server.
    static SqliteStatementCache& sqliteStatements();

    // How many times the process looked at a database file of the embedded engine (by its path) to
    // tell whether it is still the file opened; for tests.
    static std::uint64_t sqliteFileLooks();

    // Opens SQL Server through ODBC with a ready connection string (which holds the password: it is
    // never logged); `server` names the server in messages. False with the driver's message in *error;
    // the settings are kept all the same, so later uses try to connect again.
    static bool openSqlServer(const QString& odbcConnectString, int timeoutSeconds, const QString& server,
                              QString* error);
    // Opens the embedded engine on AppDir/Data/Master.db, creating the folder and the file.
    static bool openSqlite(QString* error);
    static void close();
    // Closes the handles of one connection's state (a module's, when the module goes).
    static void closeState(ConnectionState& state);
    // Before each job on a module's connection: when the process's settings changed since the module
    // took them (or it never did), waits for the jobs queued on the shared connection (the server
    // opens its database, and sets the password, while the first calls come) and takes them anew.
    static void prepareModule(ConnectionState& state);

    // Makes `name` the current database. A name the engine does not take (checkDatabaseName), a
    // database that does not exist, or a switch the server refuses raise DatabaseError naming it.
    static void useDatabase(const QString& name);
    // Raises DatabaseError naming the database when the current engine does not take the name: the
    // embedded engine takes plain identifiers only (the name becomes a file name); SQL Server takes
    // any name of 1 to 128 characters without control characters ("Pos-01", "2024Shop"), written as
    // "Use [name]" with "]" doubled.
    static void checkDatabaseName(const QString& name);
    // The current database of the embedded engine ("Master" after opening); empty for SQL Server.
    static QString currentSqliteDatabase();
    // True when the driver says the link of the current SQL Server connection is gone (a statement that
    // failed then failed for that); false for the embedded engine.
    static bool linkLost();
    // Where the work goes, for messages: "SQL Server <server>, database <name>" or "database file <path>".
    static QString describe();

    // A plain identifier: a letter or '_' first, then letters, digits or '_', at most 128 characters.
    static bool isPlainName(const QString& name);
    // A name SQL Server takes between brackets: 1 to 128 characters, no control characters.
    static bool isSqlServerName(const QString& name);
    // "[name]" with every "]" doubled.
    static QString bracketed(const QString& name);
    // The file of a database of the embedded engine (found ignoring case when it exists).
    static QString sqliteFile(const QString& name);
};

} // namespace nv
