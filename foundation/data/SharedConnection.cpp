// The shared connection on the database thread; see SharedConnection.h.
#include "foundation/data/SharedConnection.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/OperLog.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DatabaseError.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <stdexcept>

namespace nv {

namespace {

// Which file a connection of the embedded engine has open: device and inode, so a file replaced
// under the same name is told from the one opened.
struct FileId
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// Touched only on the database thread. The connection name says which executor the state belongs
// to: after DataLock::shutdown a new thread starts with no connection.
struct State
{
    QString connectionName;
    DbEngine engine = DbEngine::None;
    QString sqliteCurrent;
    // The embedded engine keeps one open connection per database file that has been used, so a
    // switch back and forth costs no reopening: the current one is connectionName + "/" + the name.
    QStringList sqliteOpened;
    QHash<QString, FileId> sqliteFiles;

    // SQL Server: the settings to connect with again, whether the connection is open, the database of
    // the last switch (restored after a reconnect) and whether an outage has been logged.
    QString msConnectString;
    int msTimeout = 0;
    QString msServer;
    bool msOpen = false;
    QString msDatabase;
    bool msOutage = false;
};
State state;

const QString& requireDatabaseThread()
{
    DbExecutor& executor = DataLock::executor();
    if (!executor.onExecutorThread())
        throw std::logic_error("the shared connection is used only inside a DataLock job");
    if (state.connectionName != executor.connectionName())
        state = State{};
    state.connectionName = executor.connectionName();
    return state.connectionName;
}

QString sqliteOptions()
{
    return QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000");
}

// Logged where an operator looks: the program's stderr and the operation log.
void logConnectionEvent(const QString& text)
{
    qWarning().noquote() << text;
    WriteOperLog(QStringLiteral("Log\\"), text);
}

void dropConnection(const QString& connection)
{
    if (QSqlDatabase::contains(connection)) {
        QSqlDatabase::database(connection, false).close();
        QSqlDatabase::removeDatabase(connection);
    }
}

// True when the ODBC driver says the link to the server is gone. The driver learns it when a read or
// write on the link fails, so a fresh call on a link the server dropped meanwhile is told so only
// after its first statement failed.
bool linkIsDead(const QSqlDatabase& db)
{
    const QSqlDriver* driver = db.driver();
    if (!driver || !db.isOpen())
        return true;
    const QVariant handle = driver->handle();
    if (!handle.isValid() || handle.metaType().sizeOf() != int(sizeof(SQLHDBC)))
        return false;
    SQLHDBC connection = *static_cast<const SQLHDBC*>(handle.constData());
    if (!connection)
        return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc = SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

// "Use [name]" as a plain batch (forward-only: no server cursor for a switch).
bool runUse(const QSqlDatabase& db, const QString& name, QString* error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (query.exec(QStringLiteral("Use ") + SharedConnection::bracketed(name)))
        return true;
    *error = query.lastError().text();
    return false;
}

// Opens the SQL Server connection with the kept settings; false with the driver's message.
bool openSqlServerLink(QString* error)
{
    const QString& name = state.connectionName;
    dropConnection(name);
    state.msOpen = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
        db.setDatabaseName(state.msConnectString);
        if (state.msTimeout > 0)
            db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1")
                                     .arg(state.msTimeout));
        if (db.open()) {
            state.msOpen = true;
            return true;
        }
        *error = db.lastError().text();
    }
    QSqlDatabase::removeDatabase(name);
    return false;
}

// Connects again after the link was found gone (or never came up) and, when asked, switches back to
// the database of the last switch. Raises DatabaseError naming the server when it cannot.
void reconnectSqlServer(bool restoreDatabase)
{
    if (!state.msOutage) {
        state.msOutage = true;
        logConnectionEvent(
            QStringLiteral("SQL Server %1: the connection was lost; connecting again").arg(state.msServer));
    }
    QString error;
    if (!openSqlServerLink(&error))
        throw DatabaseError(QStringLiteral("SQL Server %1: no connection (%2)").arg(state.msServer, error));
    if (restoreDatabase && !state.msDatabase.isEmpty()) {
        const QSqlDatabase db = QSqlDatabase::database(state.connectionName, false);
        if (!runUse(db, state.msDatabase, &error))
            throw DatabaseError(QStringLiteral("Use %1: %2").arg(state.msDatabase, error));
    }
    state.msOutage = false;
    logConnectionEvent(QStringLiteral("SQL Server %1: connected again").arg(state.msServer));
}

bool fileId(const QString& file, FileId* id)
{
    struct stat info;
    if (::stat(QFile::encodeName(file).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *id = FileId{info.st_dev, info.st_ino};
    return true;
}

// Opens (once) the connection of one database file of the embedded engine; false with the reason.
bool openSqliteDatabase(const QString& base, const QString& file, const QString& key, QString* error)
{
    const QString connection = base + QLatin1Char('/') + key;
    if (state.sqliteOpened.contains(connection))
        return true;
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        db.setConnectOptions(sqliteOptions());
        opened = db.open();
        if (!opened && error)
            *error = QStringLiteral("%1: %2").arg(file, db.lastError().text());
    }
    if (!opened) {
        QSqlDatabase::removeDatabase(connection);
        return false;
    }
    state.sqliteOpened << connection;
    FileId id;
    if (fileId(file, &id))
        state.sqliteFiles.insert(connection, id);
    return true;
}

void forgetSqliteDatabase(const QString& connection)
{
    dropConnection(connection);
    state.sqliteOpened.removeAll(connection);
    state.sqliteFiles.remove(connection);
}

// Before a database of the embedded engine is used: its file must still be there, and be the file
// that was opened; a replaced file is opened afresh (logged), a missing one fails naming the file.
void checkSqliteFile(const QString& name, const QString& file)
{
    const QString connection = state.connectionName + QLatin1Char('/') + name.toLower();
    FileId now;
    if (!fileId(file, &now)) {
        forgetSqliteDatabase(connection);
        throw DatabaseError(
            QStringLiteral("Use %1: the database file %2 is missing or cannot be read").arg(name, file));
    }
    const auto opened = state.sqliteFiles.constFind(connection);
    if (opened != state.sqliteFiles.constEnd() && !(*opened == now)) {
        forgetSqliteDatabase(connection);
        logConnectionEvent(
            QStringLiteral("the database file %1 was replaced while open; it is opened again").arg(file));
    }
}

} // namespace

DbEngine SharedConnection::engine()
{
    requireDatabaseThread();
    return state.engine;
}

QSqlDatabase SharedConnection::database()
{
    const QString& name = requireDatabaseThread();
    if (state.engine == DbEngine::None)
        throw DatabaseError(QStringLiteral("no database connection has been made"));
    if (state.engine == DbEngine::Sqlite) {
        const QString key = state.sqliteCurrent.toLower();
        if (!state.sqliteOpened.contains(name + QLatin1Char('/') + key)) {
            // Dropped when its file went missing: open it again, or say which file is missing.
            const QString file = sqliteFile(state.sqliteCurrent);
            QString error;
            if (!QFileInfo(file).isFile() || !openSqliteDatabase(name, file, key, &error))
                throw DatabaseError(
                    QStringLiteral("the database file %1 is missing or cannot be read").arg(file));
        }
        return QSqlDatabase::database(name + QLatin1Char('/') + key, false);
    }
    if (!state.msOpen || linkIsDead(QSqlDatabase::database(name, false)))
        reconnectSqlServer(true);
    return QSqlDatabase::database(name, false);
}

void SharedConnection::close()
{
    const QString name = requireDatabaseThread();
    QStringList names = state.sqliteOpened;
    names << name;
    for (const QString& connection : names)
        dropConnection(connection);
    state = State{};
    state.connectionName = name;
}

bool SharedConnection::openSqlServer(const QString& odbcConnectString, int timeoutSeconds,
                                     const QString& server, QString* error)
{
    close();
    requireDatabaseThread();
    state.engine = DbEngine::SqlServer;
    state.msConnectString = odbcConnectString;
    state.msTimeout = timeoutSeconds;
    state.msServer = server;
    QString message;
    if (openSqlServerLink(&message))
        return true;
    // The failure is reported by the caller; later uses connect again and log when they succeed.
    state.msOutage = true;
    if (error)
        *error = message;
    return false;
}

bool SharedConnection::openSqlite(QString* error)
{
    close();
    const QString name = requireDatabaseThread();
    const QString folder = AppFile(QStringLiteral("Data"));
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create the database folder %1").arg(folder);
        return false;
    }
    if (!openSqliteDatabase(name, sqliteFile(QStringLiteral("Master")), QStringLiteral("master"), error))
        return false;
    state.engine = DbEngine::Sqlite;
    state.sqliteCurrent = QStringLiteral("Master");
    return true;
}

bool SharedConnection::isPlainName(const QString& name)
{
    if (name.isEmpty() || name.size() > 128)
        return false;
    if (!name[0].isLetter() && name[0] != QLatin1Char('_'))
        return false;
    for (QChar c : name)
        if (!c.isLetterOrNumber() && c != QLatin1Char('_'))
            return false;
    return true;
}

bool SharedConnection::isSqlServerName(const QString& name)
{
    if (name.isEmpty() || name.size() > 128 || name.trimmed().isEmpty())
        return false;
    for (QChar c : name)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.category() == QChar::Other_Surrogate || c == QChar(0xFFFD))
            return false;
    return true;
}

QString SharedConnection::bracketed(const QString& name)
{
    QString doubled = name;
    doubled.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + doubled + QLatin1Char(']');
}

void SharedConnection::checkDatabaseName(const QString& name)
{
    requireDatabaseThread();
    const bool ok = state.engine == DbEngine::SqlServer ? isSqlServerName(name) : isPlainName(name);
    if (!ok)
        throw DatabaseError(QStringLiteral("Use %1: not a valid database name").arg(name));
}

QString SharedConnection::sqliteFile(const QString& name)
{
    return AppFile(QStringLiteral("Data\\") + name + QStringLiteral(".db"));
}

QString SharedConnection::currentSqliteDatabase()
{
    requireDatabaseThread();
    return state.sqliteCurrent;
}

QString SharedConnection::describe()
{
    requireDatabaseThread();
    switch (state.engine) {
    case DbEngine::SqlServer:
        return state.msDatabase.isEmpty()
                   ? QStringLiteral("SQL Server %1").arg(state.msServer)
                   : QStringLiteral("SQL Server %1, database %2").arg(state.msServer, state.msDatabase);
    case DbEngine::Sqlite:
        return QStringLiteral("database file %1").arg(sqliteFile(state.sqliteCurrent));
    case DbEngine::None:
        break;
    }
    return QStringLiteral("no database connection");
}

void SharedConnection::useDatabase(const QString& name)
{
    requireDatabaseThread();
    if (state.engine == DbEngine::None)
        throw DatabaseError(QStringLiteral("no database connection has been made"));
    // The name goes into SQL (and into a file name): refused like a failed switch when unfit.
    checkDatabaseName(name);
    if (state.engine == DbEngine::SqlServer) {
        QString error;
        bool switched = false;
        bool linkGone = false;
        {
            // Not held past here: a reconnect removes the connection.
            const QSqlDatabase db = database();
            switched = runUse(db, name, &error);
            linkGone = !switched && linkIsDead(db);
        }
        if (!switched) {
            if (!linkGone)
                throw DatabaseError(QStringLiteral("Use %1: %2").arg(name, error));
            // The switch is the first thing a call sends, so nothing of it has run: connect again
            // and switch once more.
            reconnectSqlServer(false);
            if (!runUse(QSqlDatabase::database(state.connectionName, false), name, &error))
                throw DatabaseError(QStringLiteral("Use %1: %2").arg(name, error));
        }
        state.msDatabase = name;
        return;
    }
    const QString file = sqliteFile(name);
    if (!QFileInfo(file).isFile()) {
        // Its connection, if it had one, goes: a file put back later is opened afresh.
        forgetSqliteDatabase(state.connectionName + QLatin1Char('/') + name.toLower());
        throw DatabaseError(QStringLiteral("Use %1: the database does not exist (%2)").arg(name, file));
    }
    checkSqliteFile(name, file);
    QString error;
    if (!openSqliteDatabase(state.connectionName, file, name.toLower(), &error))
        throw DatabaseError(QStringLiteral("Use %1: %2").arg(name, error));
    state.sqliteCurrent = QFileInfo(file).completeBaseName();
}

} // namespace nv
