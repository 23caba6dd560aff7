// Database files read and written outside the layer; see SqliteFile.h.
#include "tests/support/SqliteFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <atomic>

namespace nv::test {

namespace {

// Every use gets a connection name of its own, so helpers may run on several threads.
QString connectionName()
{
    static std::atomic<int> next{0};
    // The post-increment of the atomic gives each call a distinct number, so names run
    // "nvtest.sqlite.0", "nvtest.sqlite.1", and so on.
    return QStringLiteral("nvtest.sqlite.%1").arg(next++);
}

} // namespace

void CreateSqliteDatabase(const QString& path, const QStringList& statements)
{
    // SQLite does not create missing folders, so the parent folder is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString name = connectionName();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
            ADD_FAILURE() << "cannot open " << path.toStdString() << ": "
                          << db.lastError().text().toStdString();
        } else {
            QSqlQuery q(db);
            // One query object runs every statement in turn; a failing statement is reported and
            // the remaining ones still run.
            for (const QString& statement : statements)
                EXPECT_TRUE(q.exec(statement))
                    << statement.toStdString() << ": " << q.lastError().text().toStdString();
        }
    }
    QSqlDatabase::removeDatabase(name);
}

QList<QVariantList> SqliteRows(const QString& path, const QString& query)
{
    QList<QVariantList> rows;
    const QString name = connectionName();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Read-only, so reading never creates or changes the file, and a missing file fails to
        // open instead of being created empty.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlQuery q(db);
        if (!db.open() || !q.exec(query)) {
            ADD_FAILURE() << "cannot read " << path.toStdString() << " with " << query.toStdString() << ": "
                          << (db.isOpen() ? q.lastError() : db.lastError()).text().toStdString();
        } else {
            while (q.next()) {
                QVariantList row;
                // The column count comes from the current record, so each row holds every column
                // the query selects.
                for (int c = 0; c < q.record().count(); ++c)
                    row << q.value(c);
                rows << row;
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

QVariant SqliteValue(const QString& path, const QString& query)
{
    const QList<QVariantList> rows = SqliteRows(path, query);
    // An invalid QVariant stands both for no rows and for a first row with no columns.
    return rows.isEmpty() || rows.first().isEmpty() ? QVariant() : rows.first().first();
}

} // namespace nv::test
