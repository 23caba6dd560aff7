// The shared connection on the database thread; see SharedConnection.h.
#include "foundation/data/SharedConnection.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/OperLog.h"
#include "foundation/data/ConnectionState.h"
#include "foundation/data/DataFolderWatch.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DataLog.h"
#include "foundation/data/DatabaseError.h"
#include "foundation/data/DbConnections.h"
#include "foundation/data/ModuleConnection.h"
#include "foundation/data/SqlServerAddress.h"
#include "foundation/data/SqliteHandle.h"
#include "foundation/data/SqliteWriteWait.h"
#include "foundation/data/TdsPrelogin.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace nv {

namespace {

using FileId = ConnectionState::FileId;

// The shared connection's state, touched only on the database thread. The connection name says which
// executor it belongs to: after DataLock::shutdown a new thread starts with no connection.
ConnectionState processState;

// The process's settings, which module connections are made from: written when the process connects
// (on the database thread), read by modules on their calls' threads. An outage of SQL Server is the
// server's, not a connection's: it is logged once, by whichever connection finds it first.
struct ProcessSettings
{
    std::mutex mutex;
    std::uint64_t generation = 1;
    // The generation as last published, read without the mutex by every use of a module's connection
    // (several times a call): only a connection that finds it changed takes the mutex.
    std::atomic<std::uint64_t> published{1};
    DbEngine engine = DbEngine::None;
    QString msConnectString;
    int msTimeout = 0;
    QString msServer;
};
ProcessSettings settings;
std::atomic<bool> msOutage{false};

void publishSettings(const ConnectionState& from)
{
    std::lock_guard lock(settings.mutex);
    ++settings.generation;
    settings.engine = from.engine;
    settings.msConnectString = from.msConnectString;
    settings.msTimeout = from.msTimeout;
    settings.msServer = from.msServer;
    settings.published.store(settings.generation, std::memory_order_release);
}

void dropConnection(ConnectionState& state, const QString& connection)
{
    // The engine does not close a connection that still has prepared statements.
    state.sqliteStatements.remove(connection);
    if (state.handles.contains(connection)) {
        QSqlDatabase handle = state.handles.take(connection);
        handle.close();
        handle = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection);
    }
}

void closeAll(ConnectionState& state)
{
    const QStringList names = state.handles.keys();
    for (const QString& connection : names)
        dropConnection(state, connection);
}

// A module connection made from older settings (or never made) takes the process's current ones.
void syncModule(ConnectionState& state)
{
    if (state.generation == settings.published.load(std::memory_order_acquire))
        return;
    // The process may be opening its connection (the server serves from the start, and opens while
    // the first calls come): a module takes the settings once the jobs queued so far have run, as a
    // call on the shared connection would. Not under the settings' lock, which the opening job takes.
    DataLock::executor().run([] {});
    std::lock_guard lock(settings.mutex);
    closeAll(state);
    const QString name = state.connectionName;
    state = ConnectionState{};
    state.connectionName = name;
    state.generation = settings.generation;
    state.engine = settings.engine;
    state.msConnectString = settings.msConnectString;
    state.msTimeout = settings.msTimeout;
    state.msServer = settings.msServer;
    if (state.engine == DbEngine::Sqlite)
        state.sqliteCurrent = QStringLiteral("Master");
}

ConnectionState& requireState()
{
    if (ModuleConnection* module = ModuleConnection::current()) {
        if (!module->heldHere())
            throw std::logic_error("a module's connection is used only inside a DataLock job");
        ConnectionState& state = module->state();
        syncModule(state);
        return state;
    }
    DbExecutor& executor = DataLock::executor();
    if (!executor.onExecutorThread())
        throw std::logic_error("the shared connection is used only inside a DataLock job");
    if (processState.connectionName != executor.connectionName())
        processState = ConnectionState{};
    processState.connectionName = executor.connectionName();
    return processState;
}

// A busy connection waits the [DataBase] TimeOut for another connection's write to end.
QString sqliteOptions()
{
    return QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(statementTimeout(ConnectRec.TimeOut) * 1000);
}

// Logged where an operator looks: the program's stderr and the operation log.
void logConnectionEvent(const QString& text)
{
    qCWarning(lcData).noquote() << text;
    WriteOperLog(QStringLiteral("Log\\"), text);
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

// Before the driver logs in: the server must answer a pre-login request within the time-out (a hung
// server otherwise holds the driver's connect far past it). A named instance is left to the driver,
// which finds its port through the browser service; so is a port that is not a number, which the
// driver refuses with its own message.
bool answersPrelogin(const QString& server, int timeoutSeconds, QString* error)
{
    const SqlServerAddress address = SqlServerAddress::parse(server);
    bool portOk = false;
    const quint16 port = address.port.toUShort(&portOk);
    if (!address.instance.isEmpty() || !portOk || port == 0)
        return true;
    return TdsPrelogin::check(address.host, port, timeoutSeconds * 1000, error);
}

// Opens the SQL Server connection with the kept settings; false with the driver's message (or the
// pre-login check's).
bool openSqlServerLink(ConnectionState& state, QString* error)
{
    const QString& name = state.connectionName;
    dropConnection(state, name);
    state.msOpen = false;
    const int timeout = statementTimeout(state.msTimeout);
    if (!answersPrelogin(state.msServer, timeout, error))
        return false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
        db.setDatabaseName(state.msConnectString);
        db.setConnectOptions(
            QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1").arg(timeout));
        if (db.open()) {
            state.handles.insert(name, db);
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
void reconnectSqlServer(ConnectionState& state, bool restoreDatabase)
{
    if (!msOutage.exchange(true))
        logConnectionEvent(
            QStringLiteral("SQL Server %1: the connection was lost; connecting again").arg(state.msServer));
    QString error;
    if (!openSqlServerLink(state, &error))
        throw DatabaseError(QStringLiteral("SQL Server %1: no connection (%2)").arg(state.msServer, error));
    if (restoreDatabase && !state.msDatabase.isEmpty()) {
        if (!runUse(state.handles.value(state.connectionName), state.msDatabase, &error))
            throw DatabaseError(QStringLiteral("Use %1: %2").arg(state.msDatabase, error));
    }
    if (msOutage.exchange(false))
        logConnectionEvent(QStringLiteral("SQL Server %1: connected again").arg(state.msServer));
}

// A module's first connection to SQL Server: not an outage unless it fails.
void firstSqlServerLink(ConnectionState& state)
{
    QString error;
    if (!openSqlServerLink(state, &error)) {
        if (!msOutage.exchange(true))
            logConnectionEvent(
                QStringLiteral("SQL Server %1: cannot connect (%2)").arg(state.msServer, error));
        throw DatabaseError(QStringLiteral("SQL Server %1: no connection (%2)").arg(state.msServer, error));
    }
    if (msOutage.exchange(false))
        logConnectionEvent(QStringLiteral("SQL Server %1: connected again").arg(state.msServer));
}

std::atomic<std::uint64_t> fileLooks{0};

bool fileId(const QString& file, FileId* id)
{
    fileLooks.fetch_add(1, std::memory_order_relaxed);
    struct stat info;
    if (::stat(QFile::encodeName(file).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *id = FileId{info.st_dev, info.st_ino};
    return true;
}

// The engine keeps process-wide memory statistics unless told not to, and takes one process-wide
// mutex on every allocation to keep them: with the modules' connections running side by side, that
// mutex was the most contended lock of a busy server. Nothing here reads the statistics. Said once,
// before the engine is first used in the process; when something opened a database earlier (a tool,
// a test's fixture) the engine keeps its statistics and only goes slower.
void configureSqliteEngine()
{
    static std::once_flag configured;
    std::call_once(configured, [] {
        if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK)
            qCDebug(lcData) << "the embedded engine was in use already; its memory statistics stay on";
    });
}

// Opens (once) the connection of one database file of the embedded engine; false with the reason.
// Write-ahead logging lets the connections of the process read while one of them writes; writers of
// the process wait for each other on the file's queue (SqliteWriteWait).
bool openSqliteDatabase(ConnectionState& state, const QString& file, const QString& key, QString* error)
{
    const QString connection = state.connectionName + QLatin1Char('/') + key;
    if (state.sqliteOpened.contains(connection))
        return true;
    configureSqliteEngine();
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        db.setConnectOptions(sqliteOptions());
        opened = db.open();
        if (opened) {
            QSqlQuery wal(db);
            if (!wal.exec(QStringLiteral("pragma journal_mode=wal")))
                qCWarning(lcData).noquote()
                    << "cannot switch" << file << "to write-ahead logging:" << wal.lastError().text();
            SqliteWriteWait::attach(db, statementTimeout(ConnectRec.TimeOut) * 1000);
            state.handles.insert(connection, db);
        } else if (error) {
            *error = QStringLiteral("%1: %2").arg(file, db.lastError().text());
        }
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

void forgetSqliteDatabase(ConnectionState& state, const QString& connection)
{
    dropConnection(state, connection);
    state.sqliteOpened.removeAll(connection);
    state.sqliteFiles.remove(connection);
}

// Before a database of the embedded engine is used: its file must still be there, and be the file
// that was opened; a replaced file is opened afresh (logged), a missing one fails naming the file.
void checkSqliteFile(ConnectionState& state, const QString& name, const QString& file)
{
    const QString connection = state.connectionName + QLatin1Char('/') + name.toLower();
    FileId now;
    if (!fileId(file, &now)) {
        forgetSqliteDatabase(state, connection);
        throw DatabaseError(
            QStringLiteral("Use %1: the database file %2 is missing or cannot be read").arg(name, file));
    }
    const auto opened = state.sqliteFiles.constFind(connection);
    if (opened != state.sqliteFiles.constEnd() && !(*opened == now)) {
        forgetSqliteDatabase(state, connection);
        logConnectionEvent(
            QStringLiteral("the database file %1 was replaced while open; it is opened again").arg(file));
    }
}

// A switch to the database of the connection's last switch, whose file is still the one opened:
// what the full check below would find, found with one look at the file. False when anything differs
// (another database, another programs' folder, a file gone, replaced or never opened): the full check
// then runs.
bool repeatSqliteSwitch(ConnectionState& state, const QString& name)
{
    ConnectionState::SqliteSwitch& last = state.sqliteLastSwitch;
    if (last.file.isEmpty() || last.name != name || last.appDir != AppDir())
        return false;
    const auto opened = state.sqliteFiles.constFind(last.connection);
    if (opened == state.sqliteFiles.constEnd() || !state.sqliteOpened.contains(last.connection))
        return false;
    // Nothing changed in the folder since the file was last found as opened: it still is.
    const QString folder = last.file.left(last.file.lastIndexOf(QLatin1Char('/')));
    std::uint64_t changes = ConnectionState::SqliteSwitch::NoneVerified;
    if (last.verifiedChanges != ConnectionState::SqliteSwitch::NoneVerified) {
        changes = DataFolderWatch::changes();
        if (changes == last.verifiedChanges) {
            state.sqliteCurrent = last.current;
            return true;
        }
    }
    // Counted before the look at the file, so a change made while looking is not missed.
    if (DataFolderWatch::watch(folder))
        changes = DataFolderWatch::changes();
    else
        changes = ConnectionState::SqliteSwitch::NoneVerified;
    FileId now;
    if (!fileId(last.file, &now) || !(now == *opened)) {
        last.verifiedChanges = ConnectionState::SqliteSwitch::NoneVerified;
        return false;
    }
    last.verifiedChanges = changes;
    state.sqliteCurrent = last.current;
    return true;
}

// Kept for repeatSqliteSwitch when the file is spelt as asked; a file found ignoring case is looked
// for afresh at every switch, as another spelling could appear beside it.
void rememberSqliteSwitch(ConnectionState& state, const QString& name, const QString& file)
{
    const QString appDir = AppDir();
    if (file != appDir + QStringLiteral("Data/") + name + QStringLiteral(".db")) {
        state.sqliteLastSwitch = {};
        return;
    }
    state.sqliteLastSwitch = {name, appDir, file, state.connectionName + QLatin1Char('/') + name.toLower(),
                              state.sqliteCurrent};
}

} // namespace

DbEngine SharedConnection::engine()
{
    return requireState().engine;
}

QSqlDatabase SharedConnection::database()
{
    ConnectionState& state = requireState();
    const QString& name = state.connectionName;
    if (state.engine == DbEngine::None)
        throw DatabaseError(QStringLiteral("no database connection has been made"));
    if (state.engine == DbEngine::Sqlite) {
        const QString key = state.sqliteCurrent.toLower();
        const QString connection = name + QLatin1Char('/') + key;
        if (!state.sqliteOpened.contains(connection)) {
            // Not opened yet by this connection, or dropped when its file went missing: open it, or
            // say which file is missing.
            const QString file = sqliteFile(state.sqliteCurrent);
            QString error;
            if (!QFileInfo(file).isFile() || !openSqliteDatabase(state, file, key, &error))
                throw DatabaseError(
                    QStringLiteral("the database file %1 is missing or cannot be read").arg(file));
        }
        return state.handles.value(connection);
    }
    if (!state.msOpen && state.handles.isEmpty() && state.msDatabase.isEmpty() && &state != &processState)
        firstSqlServerLink(state);
    else if (!state.msOpen || linkIsDead(state.handles.value(name)))
        reconnectSqlServer(state, true);
    return state.handles.value(name);
}

std::uint64_t SharedConnection::sqliteFileLooks()
{
    return fileLooks.load(std::memory_order_relaxed);
}

SqliteStatementCache& SharedConnection::sqliteStatements()
{
    ConnectionState& state = requireState();
    if (state.engine != DbEngine::Sqlite)
        throw std::logic_error("prepared statements are kept for the embedded engine only");
    const QSqlDatabase db = database();
    const QString connection = state.connectionName + QLatin1Char('/') + state.sqliteCurrent.toLower();
    std::shared_ptr<SqliteStatementCache>& cache = state.sqliteStatements[connection];
    sqlite3* handle = sqliteHandleOf(db);
    if (!cache || cache->connection() != handle)
        cache = std::make_shared<SqliteStatementCache>(handle);
    return *cache;
}

void SharedConnection::closeState(ConnectionState& state)
{
    closeAll(state);
    state.sqliteOpened.clear();
    state.sqliteFiles.clear();
    state.msOpen = false;
}

void SharedConnection::close()
{
    ConnectionState& state = requireState();
    const QString name = state.connectionName;
    const bool process = &state == &processState;
    closeState(state);
    state = ConnectionState{};
    state.connectionName = name;
    // The process's connection closed: module connections follow at their next use.
    if (process)
        publishSettings(state);
}

void SharedConnection::prepareModule(ConnectionState& state)
{
    syncModule(state);
}

bool SharedConnection::openSqlServer(const QString& odbcConnectString, int timeoutSeconds,
                                     const QString& server, QString* error)
{
    close();
    ConnectionState& state = requireState();
    state.engine = DbEngine::SqlServer;
    state.msConnectString = odbcConnectString;
    state.msTimeout = timeoutSeconds;
    state.msServer = server;
    if (&state == &processState)
        publishSettings(state);
    msOutage = false;
    QString message;
    if (openSqlServerLink(state, &message))
        return true;
    // The failure is reported by the caller; later uses connect again and log when they succeed.
    msOutage = true;
    if (error)
        *error = message;
    return false;
}

bool SharedConnection::openSqlite(QString* error)
{
    close();
    ConnectionState& state = requireState();
    const QString folder = appFile(QStringLiteral("Data"));
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create the database folder %1").arg(folder);
        return false;
    }
    if (!openSqliteDatabase(state, sqliteFile(QStringLiteral("Master")), QStringLiteral("master"), error))
        return false;
    state.engine = DbEngine::Sqlite;
    state.sqliteCurrent = QStringLiteral("Master");
    if (&state == &processState)
        publishSettings(state);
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
    const ConnectionState& state = requireState();
    const bool ok = state.engine == DbEngine::SqlServer ? isSqlServerName(name) : isPlainName(name);
    if (!ok)
        throw DatabaseError(QStringLiteral("Use %1: not a valid database name").arg(name));
}

QString SharedConnection::sqliteFile(const QString& name)
{
    return appFile(QStringLiteral("Data\\") + name + QStringLiteral(".db"));
}

QString SharedConnection::currentSqliteDatabase()
{
    return requireState().sqliteCurrent;
}

bool SharedConnection::linkLost()
{
    ConnectionState& state = requireState();
    if (state.engine != DbEngine::SqlServer)
        return false;
    return !state.msOpen || linkIsDead(state.handles.value(state.connectionName));
}

QString SharedConnection::describe()
{
    const ConnectionState& state = requireState();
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
    ConnectionState& state = requireState();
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
            reconnectSqlServer(state, false);
            if (!runUse(state.handles.value(state.connectionName), name, &error))
                throw DatabaseError(QStringLiteral("Use %1: %2").arg(name, error));
        }
        state.msDatabase = name;
        return;
    }
    if (repeatSqliteSwitch(state, name))
        return;
    const QString file = sqliteFile(name);
    if (!QFileInfo(file).isFile()) {
        // Its connection, if it had one, goes: a file put back later is opened afresh.
        forgetSqliteDatabase(state, state.connectionName + QLatin1Char('/') + name.toLower());
        throw DatabaseError(QStringLiteral("Use %1: the database does not exist (%2)").arg(name, file));
    }
    checkSqliteFile(state, name, file);
    QString error;
    if (!openSqliteDatabase(state, file, name.toLower(), &error))
        throw DatabaseError(QStringLiteral("Use %1: %2").arg(name, error));
    state.sqliteCurrent = QFileInfo(file).completeBaseName();
    rememberSqliteSwitch(state, name, file);
}

} // namespace nv
