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
};
State state;

const QString& requireDatabaseThread()
{
    DbExecutor& executor = DataLock::executor();
    if (!executor.onExecutorThread())
        throw std::logic_error("the shared connection is used only inside a DataLock job");
    if (state.connectionName != executor.connectionName())
        state = State{executor.connectionName(), DbEngine::None, QString()};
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
    return QSqlDatabase::database(name, false);
}

void SharedConnection::close()
{
    const QString name = requireDatabaseThread();
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    state.engine = DbEngine::None;
    state.sqliteCurrent.clear();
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
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(sqliteFile(QStringLiteral("Master")));
        db.setConnectOptions(sqliteOptions());
        if (db.open()) {
            state.engine = DbEngine::Sqlite;
            state.sqliteCurrent = QStringLiteral("Master");
            return true;
        }
        if (error)
            *error = QStringLiteral("%1: %2").arg(db.databaseName(), db.lastError().text());
    }
    QSqlDatabase::removeDatabase(name);
    return false;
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
    // The name goes into SQL (and into a file name): only plain names, refused like a failed switch.
    if (!isPlainName(name))
        throw DatabaseError(QStringLiteral("Use %1: not a valid database name").arg(name));
    if (state.engine == DbEngine::SqlServer) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("Use [%1]").arg(name)))
            throw DatabaseError(QStringLiteral("Use %1: %2").arg(name, query.lastError().text()));
        return;
    }
    if (name.compare(state.sqliteCurrent, Qt::CaseInsensitive) == 0)
        return;
    const QString file = sqliteFile(name);
    if (!QFileInfo(file).isFile())
        throw DatabaseError(QStringLiteral("Use %1: the database does not exist (%2)").arg(name, file));
    db.close();
    db.setDatabaseName(file);
    if (!db.open()) {
        const QString message = db.lastError().text();
        // Back to a usable connection before reporting.
        db.setDatabaseName(sqliteFile(QStringLiteral("Master")));
        db.open();
        state.sqliteCurrent = QStringLiteral("Master");
        throw DatabaseError(QStringLiteral("Use %1: %2").arg(name, message));
    }
    state.sqliteCurrent = QFileInfo(file).completeBaseName();
}

} // namespace nv
