// What one database connection of the layer knows: its engine, its open handles, the current
// database and, for SQL Server, the settings to connect again with. The process's shared connection
// has one (on the database thread), and so has every pooled module's own connection (ModuleConnection).
// Touched only while its connection's data lock is held.
#pragma once

#include "foundation/data/SharedConnection.h"
#include "foundation/data/SqliteStatementCache.h"

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <sys/types.h>

namespace nv {

struct ConnectionState
{
    // Which file a connection of the embedded engine has open: device and inode, so a file replaced
    // under the same name is told from the one opened.
    struct FileId
    {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileId&) const = default;
    };

    // The base of the Qt connection names of this connection (unique in the process).
    QString connectionName;
    // The process's settings this state was made from (see SharedConnection): a module connection
    // made from older settings is closed and made again.
    std::uint64_t generation = 0;
    DbEngine engine = DbEngine::None;
    // Open handles by Qt connection name. Kept rather than looked up by name, since Qt gives a
    // connection by name only to the thread that opened it and a module's calls come on any thread.
    QHash<QString, QSqlDatabase> handles;
    QString sqliteCurrent;
    // The embedded engine keeps one open connection per database file that has been used, so a
    // switch back and forth costs no reopening: the current one is connectionName + "/" + the name.
    QStringList sqliteOpened;
    QHash<QString, FileId> sqliteFiles;
    // The prepared statements each open connection of the embedded engine keeps, by Qt connection
    // name; let go before that connection closes.
    QHash<QString, std::shared_ptr<SqliteStatementCache>> sqliteStatements;
    // What the last switch of the embedded engine found, so that a call switching to the same
    // database again checks its file with one look at it: the name as asked, the programs' folder of
    // the time, the file (spelt as asked, so no search ignoring case is needed), its connection and
    // the database's name as the file spells it. Empty when the file had to be found ignoring case.
    struct SqliteSwitch
    {
        QString name;
        QString appDir;
        QString file;
        QString connection;
        QString current;
        // The count of changes in the database folders (DataFolderWatch) when the file was last found
        // unchanged: while it stays the same, nothing can have moved the file and it is not looked at.
        // NoneVerified when it must be looked at (its folder is not watched).
        std::uint64_t verifiedChanges = NoneVerified;
        static constexpr std::uint64_t NoneVerified = ~std::uint64_t(0);
    };
    SqliteSwitch sqliteLastSwitch;

    // SQL Server: the settings to connect with again, whether the connection is open and the database
    // of the last switch (restored after a reconnect).
    QString msConnectString;
    int msTimeout = 0;
    QString msServer;
    bool msOpen = false;
    QString msDatabase;
};

} // namespace nv
