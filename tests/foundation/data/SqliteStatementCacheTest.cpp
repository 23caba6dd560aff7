// The prepared statements a connection of the embedded engine keeps: a text asked again is not
// prepared again (through the data workers, on the process's connection and a module's), the number
// kept is bounded, and a change of the schema under a kept statement lets the others go while the
// statement itself answers with the new columns.
#include "SqliteFixture.h"

#include "foundation/data/DataPacket.h"
#include "foundation/data/DataWorkers.h"
#include "foundation/data/ModuleConnection.h"
#include "foundation/data/SqliteHandle.h"
#include "foundation/data/SqliteQueryPacket.h"
#include "foundation/data/SqliteStatementCache.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <optional>

using namespace nv;
using namespace nv::test;

namespace {

using SqliteStatements = SqliteFixture;

// The running count of statements prepared by the shared connection's cache, read under
// DataLock::run like every other use of that connection.
std::uint64_t preparedSoFar()
{
    return DataLock::run([] { return SharedConnection::sqliteStatements().prepared(); });
}

} // namespace

TEST_F(SqliteStatements, RepeatedQueryTextIsPreparedOnce)
{
    // The same checks run on the process's connection and then inside a ModuleConnection scope.
    // The scope is emplaced after the connection, so it is destroyed first at the end of each
    // pass.
    for (const bool module : {false, true}) {
        SCOPED_TRACE(module ? "module's connection" : "process's connection");
        std::optional<ModuleConnection> connection;
        std::optional<ModuleConnection::Scope> scope;
        if (module) {
            connection.emplace();
            scope.emplace(*connection);
        }
        QVariant data;
        // This first call makes sure the text is already kept, so `before` is taken after any
        // preparation it needs.
        GetLargeDataLocal(QStringLiteral("Shop/pa/ss"), QStringLiteral("select name from marker"), -1, data);
        const std::uint64_t before = preparedSoFar();
        for (int i = 0; i < 10; ++i) {
            GetLargeDataLocal(QStringLiteral("Shop/pa/ss"), QStringLiteral("select name from marker"), -1,
                              data);
            ASSERT_EQ(DataPacket::fromBytes(data.toByteArray()).value(0, 0).toString(),
                      QStringLiteral("Shop"));
        }
        // Ten repeats of the same text add nothing to the count.
        EXPECT_EQ(preparedSoFar(), before);
        GetLargeDataLocal(QStringLiteral("Shop/pa/ss"), QStringLiteral("select name, 1 from marker"), -1,
                          data);
        // A different text adds exactly one preparation.
        EXPECT_EQ(preparedSoFar(), before + 1);
    }
}

TEST_F(SqliteStatements, KeptStatementsAreBoundedAndLetGoWhenTheSchemaChanges)
{
    const QString file = m_dir.file(QStringLiteral("Data/Shop.db"));
    const QString name = QStringLiteral("statement-cache-test");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        // The cache here keeps at most 4 statements.
        SqliteStatementCache statements(sqliteHandleOf(db), 4);
        // Ten distinct texts are each prepared once, so `prepared` reaches 10 while `size` stays
        // capped at 4.
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(
                SqliteQueryPacket::run(statements, QStringLiteral("select %1").arg(i), -1).failure.isEmpty());
        EXPECT_EQ(statements.size(), 4);
        EXPECT_EQ(statements.prepared(), 10u);
        // The most recently used stay.
        SqliteQueryPacket::run(statements, QStringLiteral("select 9"), -1);
        EXPECT_EQ(statements.prepared(), 10u);

        const QString all = QStringLiteral("select * from items");
        // The fixture created items with two columns, id and name.
        ASSERT_EQ(DataPacket::fromBytes(SqliteQueryPacket::run(statements, all, -1).bytes).fieldCount(), 2);
        // The new text pushes one older statement out, so four are still kept.
        EXPECT_EQ(statements.size(), 4);
        {
            // Another connection changes the table.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name + "-other");
            other.setDatabaseName(file);
            ASSERT_TRUE(other.open());
            QSqlQuery alter(other);
            ASSERT_TRUE(alter.exec(QStringLiteral("alter table items add column price float")))
                << alter.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase(name + "-other");
        // The kept statement for `all` now reports three columns after the other connection's
        // alter. Afterwards only that one statement remains, and the older ones are let go.
        EXPECT_EQ(DataPacket::fromBytes(SqliteQueryPacket::run(statements, all, -1).bytes).fieldCount(), 3);
        EXPECT_EQ(statements.size(), 1) << "the statements prepared before the change are kept";
    }
    // `statements` is declared after `db` inside the block, so it is destroyed first, before the
    // connection is removed here.
    QSqlDatabase::removeDatabase(name);
}

TEST_F(SqliteStatements, TextsThatAreNotOneStatementFailNamingWhy)
{
    const QString file = m_dir.file(QStringLiteral("Data/Shop.db"));
    const QString name = QStringLiteral("statement-cache-refusals");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        // Without a capacity argument, the cache's default bound applies.
        SqliteStatementCache statements(sqliteHandleOf(db));
        // Each refusal's failure text names its reason: a second statement, a missing table,
        // parameters, or no rows.
        EXPECT_TRUE(SqliteQueryPacket::run(statements, QStringLiteral("select 1; select 2"), -1)
                        .failure.contains(QStringLiteral("more than one statement")));
        EXPECT_TRUE(SqliteQueryPacket::run(statements, QStringLiteral("select * from nothing_here"), -1)
                        .failure.contains(QStringLiteral("no such table")));
        EXPECT_TRUE(SqliteQueryPacket::run(statements, QStringLiteral("select ?"), -1)
                        .failure.contains(QStringLiteral("parameters")));
        EXPECT_TRUE(SqliteQueryPacket::run(statements, QStringLiteral("delete from items"), -1)
                        .failure.contains(QStringLiteral("returns no rows")));
        // A trailing semicolon followed by spaces still counts as one statement.
        EXPECT_TRUE(SqliteQueryPacket::run(statements, QStringLiteral("select 1;  "), -1).failure.isEmpty());
        // Five texts leave three kept, and the one naming a missing table never prepares. So some
        // texts refused for other reasons are still kept.
        EXPECT_EQ(statements.size(), 3) << "a text that does not prepare is not kept";
    }
    QSqlDatabase::removeDatabase(name);
}
