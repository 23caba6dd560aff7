// A programs' folder with the embedded engine selected and connected: Sys settings in memory with
// UserSqlType "sqlite" and the database password "pa/ss", databases Master, Shop and Stock (each with
// a table "marker" holding its own name), the shared connection opened by TDmPulic, and the layer's
// message boxes recorded instead of shown; the operation log is switched on (its file exists).
#pragma once

#include "foundation/core/ConnectSettings.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DataMessages.h"
#include "foundation/data/SharedConnection.h"
#include "foundation/data/TDmPulic.h"
#include "tests/support/TempAppDir.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace nv::test {

class SqliteFixture : public ::testing::Test
{
protected:
    static constexpr const char* Password = "pa/ss";

    void SetUp() override
    {
        resetConnectSettings();
        ConnectRec.UserSqlType = QStringLiteral("sqlite");
        ConnectRec.Pass = QString::fromLatin1(Password);
        m_dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), {}); // the operation log switched on
        for (const char* name : {"Master", "Shop", "Stock"})
            createDatabase(QString::fromLatin1(name),
                           {QStringLiteral("create table marker(name varchar(20))"),
                            QStringLiteral("insert into marker values('%1')").arg(QString::fromLatin1(name)),
                            QStringLiteral("create table items(id int, name varchar(20))")});
        setDataMessageHandler([this](int kind, const QString& text) {
            std::lock_guard lock(m_messagesMutex);
            m_messages << QStringLiteral("%1:%2").arg(kind).arg(text);
        });
        m_module = std::make_unique<TDmPulic>(false);
        ASSERT_TRUE(m_module->ConnectDatabase(QStringLiteral("sql")));
    }

    void TearDown() override
    {
        DataLock::run([] { SharedConnection::close(); });
        m_module.reset();
        setDataMessageHandler({});
        resetConnectSettings();
    }

    // A database file of the embedded engine with the statements run in it (outside the layer).
    void createDatabase(const QString& name, const QStringList& statements)
    {
        const QString connection = QStringLiteral("fixture.") + name;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            m_dir.writeFile(QStringLiteral("Data/") + name + QStringLiteral(".db"), {});
            db.setDatabaseName(m_dir.file(QStringLiteral("Data/") + name + QStringLiteral(".db")));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            // Fewer syncs per commit: the threaded tests make hundreds of them.
            q.exec(QStringLiteral("pragma journal_mode=wal"));
            for (const QString& statement : statements)
                ASSERT_TRUE(q.exec(statement)) << statement.toStdString();
        }
        QSqlDatabase::removeDatabase(connection);
    }

    // A value read straight from a database file, outside the layer.
    QVariant peek(const QString& database, const QString& sql)
    {
        const QString connection = QStringLiteral("peek.") + database;
        QVariant value;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(m_dir.file(QStringLiteral("Data/") + database + QStringLiteral(".db")));
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(sql) && q.next())
                    value = q.value(0);
            }
        }
        QSqlDatabase::removeDatabase(connection);
        return value;
    }

    QByteArray operLog() const { return m_dir.readFile(QStringLiteral("Log/Oper_Log.txt")); }

    QStringList messages()
    {
        std::lock_guard lock(m_messagesMutex);
        return m_messages;
    }

    TempAppDir m_dir;
    std::unique_ptr<TDmPulic> m_module;
    std::mutex m_messagesMutex;
    QStringList m_messages;
};

} // namespace nv::test
