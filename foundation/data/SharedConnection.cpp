// The shared connection on the database thread; see SharedConnection.h.
#include "foundation/data/SharedConnection.h"

#include "foundation/core/AppDir.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DatabaseError.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>

namespace nv {

namespace {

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
};
State state;

const QString& requireDatabaseThread()
{
    DbExecutor& executor = DataLock::executor();
    if (!executor.onExecutorThread())
        throw std::logic_error("the shared connection is used only inside a DataLock job");
    if (state.connectionName != executor.connectionName())
        state = State{executor.connectionName(), DbEngine::None, QString(), QStringList()};
    return state.connectionName;
}

QString sqliteOptions()
{
    return QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000");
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
    if (state.engine == DbEngine::Sqlite)
        return QSqlDatabase::database(name + QLatin1Char('/') + state.sqliteCurrent.toLower(), false);
    return QSqlDatabase::database(name, false);
}

void SharedConnection::close()
{
    const QString name = requireDatabaseThread();
    QStringList names = state.sqliteOpened;
    names << name;
    for (const QString& connection : names) {
        if (QSqlDatabase::contains(connection)) {
            QSqlDatabase::database(connection, false).close();
            QSqlDatabase::removeDatabase(connection);
        }
    }
    state.engine = DbEngine::None;
    state.sqliteCurrent.clear();
    state.sqliteOpened.clear();
}

bool SharedConnection::openSqlServer(const QString& odbcConnectString, int timeoutSeconds, QString* error)
{
    close();
    const QString name = requireDatabaseThread();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
        db.setDatabaseName(odbcConnectString);
        if (timeoutSeconds > 0)
            db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1")
                                     .arg(timeoutSeconds));
        if (!db.open()) {
            if (error)
                *error = db.lastError().text();
        } else {
            state.engine = DbEngine::SqlServer;
            return true;
        }
    }
    QSqlDatabase::removeDatabase(name);
    return false;
}

namespace {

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
    return true;
}

} // namespace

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

void SharedConnection::useDatabase(const QString& name)
{
    QSqlDatabase db = database();
    // The name goes into SQL (and into a file name): refused like a failed switch when unfit.
    checkDatabaseName(name);
    if (state.engine == DbEngine::SqlServer) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("Use ") + bracketed(name)))
            throw DatabaseError(QStringLiteral("Use %1: %2").arg(name, query.lastError().text()));
        return;
    }
    if (name.compare(state.sqliteCurrent, Qt::CaseInsensitive) == 0)
        return;
    const QString file = sqliteFile(name);
    if (!QFileInfo(file).isFile())
        throw DatabaseError(QStringLiteral("Use %1: the database does not exist (%2)").arg(name, file));
    QString error;
    if (!openSqliteDatabase(state.connectionName, file, name.toLower(), &error))
        throw DatabaseError(QStringLiteral("Use %1: %2").arg(name, error));
    state.sqliteCurrent = QFileInfo(file).completeBaseName();
}

} // namespace nv
