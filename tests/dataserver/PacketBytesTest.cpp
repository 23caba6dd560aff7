// The embedded engine's direct road from a statement to a data packet (SqliteQueryPacket) against the
// road through the Qt driver's values (queryToPacket), byte for byte: over the read-back table's
// queries after each of its writes, and over a table holding every column type the engine's queries
// map to, with the stored values that test the edges (Nulls, values that do not fit their column,
// text that is not valid UTF-8 or holds a NUL, long texts, dates in every form the engine keeps).
// Each comparison is made with every row, with the fields only and with one row; the module's
// GetLargeData, which takes the direct road, must answer the same bytes.
#include "ReadBackTable.h"
#include "tests/foundation/data/SqliteFixture.h"
#include "tests/support/SqliteFile.h"

#include "dataserver/RemoteDataModule.h"
#include "foundation/data/QueryToPacket.h"
#include "foundation/data/SqliteHandle.h"
#include "foundation/data/SqliteQueryPacket.h"
#include "foundation/data/SqliteStatementCache.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::dataserver;

namespace {

// The packets of `query` by both roads on a connection of the test's own, for each row limit, and
// through the module; a difference fails naming the query and the limit.
void ExpectSameBytes(RemoteDataModule& module, const QString& path, const QString& query)
{
    static int connections = 0;
    const QString name = QStringLiteral("packet-bytes-%1").arg(++connections);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        SqliteStatementCache statements(sqliteHandleOf(db));
        for (const int limit : {-1, 0, 1}) {
            SCOPED_TRACE(query.toStdString() + " with row limit " + std::to_string(limit));
            QByteArray before;
            {
                QSqlQuery q(db);
                q.setForwardOnly(true);
                ASSERT_TRUE(q.exec(query) && q.isSelect()) << q.lastError().text().toStdString();
                before = queryToPacket(q, limit, db.driverName()).bytes;
            }
            const QueryPacketResult direct = SqliteQueryPacket::run(statements, query, limit);
            ASSERT_TRUE(direct.failure.isEmpty()) << direct.failure.toStdString();
            EXPECT_EQ(direct.bytes.toHex().toStdString(), before.toHex().toStdString());
            // Again from the kept statement.
            EXPECT_EQ(SqliteQueryPacket::run(statements, query, limit).bytes, before);
            const QVariant answered = module.GetLargeData(QStringLiteral("Shop/pa/ss"), query, limit);
            EXPECT_EQ(answered.toByteArray().toHex().toStdString(), before.toHex().toStdString());
        }
    }
    QSqlDatabase::removeDatabase(name);
}

// The read-back table's store, which before each read-back compares the packets of the row's query.
class ComparingStore : public test::SqliteReadBackStore
{
public:
    ComparingStore(RemoteDataModule& module, const QString& path)
        : SqliteReadBackStore(path), m_module(module), m_path(path)
    {
    }
    QList<QVariantList> rows(const QString& query) override
    {
        ExpectSameBytes(m_module, m_path, query);
        ++compared;
        return SqliteReadBackStore::rows(query);
    }
    int compared = 0;

private:
    RemoteDataModule& m_module;
    QString m_path;
};

class ModuleRoad : public test::WriteRoad
{
public:
    ModuleRoad(RemoteDataModule& module, RemoteDataModule& other) : m_module(module), m_other(other) {}
    bool execSql(const QString& sql) override { return m_module.ExecSql(db(), sql); }
    bool applyUpdateDelta(const QByteArray& delta, const QString& table, const QString& key) override
    {
        return m_module.ApplyUpdateDelta(db(), delta, table, key, "u", "pc");
    }
    bool applyupdateMD(const QByteArray& master, const QString& masterTable, const QString& masterKey,
                       const QByteArray& detail, const QString& detailTable,
                       const QString& detailKey) override
    {
        return m_module.ApplyupdateMD(db(), master, masterTable, masterKey, detail, detailTable, detailKey,
                                      "u", "pc");
    }
    bool upPosXsDataList(const QByteArray& batch) override { return m_module.UpPosXsData_List(db(), batch); }
    bool execSqlElsewhere(const QString& sql) override { return m_other.ExecSql(db(), sql); }

private:
    static QString db() { return QStringLiteral("Shop/pa/ss"); }
    RemoteDataModule& m_module;
    RemoteDataModule& m_other;
};

class PacketBytes : public test::SqliteFixture
{
protected:
    RemoteDataModule module{16 * 1024 * 1024};
    RemoteDataModule other{16 * 1024 * 1024};
};

} // namespace

TEST_F(PacketBytes, ReadBackTableQueriesGiveTheSameBytesOnBothRoads)
{
    ModuleRoad road(module, other);
    ComparingStore store(module, m_dir.file("Data/Shop.db"));
    test::RunReadBackTable(road, store);
    EXPECT_EQ(store.compared, test::ReadBackRowCount());
}

TEST_F(PacketBytes, EveryColumnTypeAndStoredValueGivesTheSameBytesOnBothRoads)
{
    // One column per declared type the engine's queries map to a field type (and one the packet does
    // not know), filled with values of every storage class the engine lets such a column hold.
    const QString file = m_dir.file("Data/Shop.db");
    const QStringList columns = {"s varchar(20)", "w nvarchar(10)", "m text",          "i int",
                                 "l bigint",      "h smallint",     "b tinyint",       "f bit",
                                 "r float",       "c money",        "d decimal(10,2)", "dt date",
                                 "tm time",       "ts datetime",    "st timestamp",    "g uniqueidentifier",
                                 "bl blob",       "x strange(3)",   "n numeric",       "ii integer",
                                 "bo boolean"};
    QStringList names;
    for (const QString& c : columns)
        names << c.section(QLatin1Char(' '), 0, 0);
    // Stored values, each put into every column: typical, edge and unfit ones.
    const QStringList values = {
        "null",
        "'abc'",
        "''",
        "'  12 '",
        "'1'",
        "'true'",
        "0",
        "1",
        "-1",
        "70000",
        "-40000",
        "9223372036854775807",
        "-9223372036854775808",
        "2.5",
        "-0.125",
        "1e300",
        "12.3456789",
        "123456789012.5",
        "'12.5'",
        "'2024-02-29'",
        "'2024-02-29 08:30'",
        "'2024-02-29T08:30:15.123456'",
        "'08:30:15'",
        "'0000-01-01'",
        "'{21EC2020-3AEA-1069-A2DD-08002B30309D}'",
        "x''",
        "x'00ff10'",
        "cast(x'c3' as text)",     // not UTF-8
        "cast(x'eda080' as text)", // an encoded surrogate
        "cast(x'c080' as text)",   // an overlong form
        "cast(x'610062' as text)", // a NUL inside
        "'平台学院'",
        "'😀 emoji'",
        "hex(zeroblob(200))",   // longer than 255 bytes
        "hex(zeroblob(40000))", // longer than 65535 bytes
    };
    QStringList statements = {"drop table if exists every_type",
                              "create table every_type(" + columns.join(", ") + ")"};
    for (const QString& v : values) {
        QStringList cells;
        for (qsizetype i = 0; i < names.size(); ++i)
            cells << v;
        statements << "insert into every_type values(" + cells.join(", ") + ")";
    }
    test::CreateSqliteDatabase(file, statements);

    for (const QString& name : names)
        ExpectSameBytes(module, file, "select " + name + " from every_type");
    ExpectSameBytes(module, file, "select * from every_type");
    ExpectSameBytes(module, file, "select * from every_type where 1 = 0");
    // Expressions: no declared type, the first row's value decides.
    ExpectSameBytes(module, file,
                    "select 1 as one, 2.5, 'text', x'00', null, count(*), sum(r), max(s) from every_type");
    ExpectSameBytes(module, file, "select i + 1, s || 'x', \"r\" from every_type");
    for (const QString& v : values)
        ExpectSameBytes(module, file, "select " + v + " as v, " + v + " as \"quoted \"\"name\"\"\"");
}
