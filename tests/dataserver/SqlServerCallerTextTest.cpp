// Callers' texts through a data module on SQL Server, where the server differs from the embedded
// engine: a text of several statements goes on after a statement that failed on its own, and every
// failure must fail the call and be logged; a text may turn implicit transactions on or row counts
// off or set a row limit, after which the next caller of the same module (the same connection) must write,
// read and apply deltas as on a fresh connection. Run against a TDS test peer of their own brought closer to
// the server in these ways (tests/support/tds_peer_closer.py); skipped when the peer's script is not there.
#include "dataserver/RemoteDataModule.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DataPacket.h"
#include "foundation/data/SharedConnection.h"
#include "foundation/data/TDmPulic.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TdsPeer.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

#include <functional>

using namespace nv;
using namespace nv::dataserver;

namespace {

class SqlServerCallerText : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (test::TdsPeer::script().isEmpty())
            GTEST_SKIP() << "no TDS test peer at " << test::TdsPeer::scriptLookedFor().toStdString();
        m_peer = std::make_unique<test::TdsPeer>(QStringLiteral("sa"), QStringLiteral("Pw-s3s"));
        m_peer->setEmulation(QStringLiteral("tds_peer_closer.py"));
        QString error;
        ASSERT_TRUE(m_peer->createGoodsShop(&error)) << error.toStdString();
        ASSERT_TRUE(m_peer->start(&error)) << error.toStdString();
        m_peer->selectInConnectSettings();
        m_shop = QStringLiteral("Shop/") + ConnectRec.Pass;
        m_dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), {});
        m_process = std::make_unique<TDmPulic>(false);
        ASSERT_TRUE(m_process->ConnectDatabase(QStringLiteral("sql")));
    }
    void TearDown() override
    {
        if (m_process)
            DataLock::run([] { SharedConnection::close(); });
        m_process.reset();
        resetConnectSettings();
    }

    // The goods' ids as stored, read from the database's file: committed rows only.
    QString storedIds()
    {
        QStringList ids;
        for (const QVariantList& row : test::SqliteRows(m_peer->databaseFile(QStringLiteral("Shop")),
                                                        QStringLiteral("select id from goods order by id")))
            ids << row.value(0).toString();
        return ids.join(QLatin1Char(','));
    }
    QString operLog() { return QString::fromLocal8Bit(m_dir.readFile(QStringLiteral("Log/Oper_Log.txt"))); }
    static int rowsOf(const QVariant& answer)
    {
        if (answer.metaType().id() != QMetaType::QByteArray)
            return -1;
        return DataPacket::fromBytes(answer.toByteArray()).rowCount();
    }

    test::TempAppDir m_dir;
    std::unique_ptr<test::TdsPeer> m_peer;
    std::unique_ptr<TDmPulic> m_process;
    QString m_shop;
    RemoteDataModule m_module{16 * 1024 * 1024};
};

} // namespace

TEST_F(SqlServerCallerText, ImplicitTransactionsACallerTurnedOnDoNotHoldTheNextCallersWrites)
{
    const struct
    {
        const char* text;
        std::function<bool(RemoteDataModule&, const QString& db, const QString& text)> call;
        bool succeeds;
    } callers[] = {
        {"set implicit_transactions on",
         [](RemoteDataModule& m, const QString& db, const QString& text) { return m.ExecSql(db, text); },
         true},
        // Its own insert began the transaction it leaves open: rolled back, the call fails.
        {"set implicit_transactions on; insert into goods values(90, 'a')",
         [](RemoteDataModule& m, const QString& db, const QString& text) { return m.ExecSql(db, text); },
         false},
        {"set implicit_transactions on; select 1 as one",
         [](RemoteDataModule& m, const QString& db, const QString& text) {
             return rowsOf(m.GetLargeData(db, text, -1)) == 1;
         },
         true},
    };
    QStringList expected = {QStringLiteral("1")};
    int id = 10;
    for (const auto& a : callers) {
        SCOPED_TRACE(a.text);
        EXPECT_EQ(a.call(m_module, m_shop, QString::fromLatin1(a.text)), a.succeeds);
        // The next caller on the same module: its insert is committed, its query answered.
        ++id;
        EXPECT_TRUE(m_module.ExecSql(m_shop, QStringLiteral("insert into goods values(%1, 'b')").arg(id)));
        expected << QString::number(id);
        EXPECT_EQ(storedIds(), expected.join(QLatin1Char(',')));
        EXPECT_EQ(rowsOf(m_module.GetLargeData(m_shop, QStringLiteral("select name from goods"), -1)),
                  expected.size());
    }
    // Turned off only after the calls that turned them on: no round trip for the others.
    EXPECT_EQ(m_peer->log().count(QStringLiteral("set implicit_transactions off")), 3)
        << m_peer->log().toStdString();
}

TEST_F(SqlServerCallerText, EveryFailingStatementFailsTheCallAndIsLoggedWhileTheOthersRun)
{
    const struct
    {
        const char* text;
        int failures; // duplicate keys the log names
        const char* stored;
    } texts[] = {
        {"insert into goods values(2, 'a'); insert into goods values(1, 'duplicate key')", 1, "1,2"},
        {"insert into goods values(2, 'a'); insert into goods values(1, 'duplicate key'); "
         "insert into goods values(3, 'b'); insert into goods values(1, 'duplicate key'); "
         "insert into goods values(4, 'c')",
         2, "1,2,3,4"},
        // A first statement that fails: the driver drops the results after it, so its error is the
        // only one told; the statements after it ran all the same.
        {"insert into goods values(1, 'duplicate key'); insert into goods values(2, 'a'); "
         "insert into goods values(1, 'duplicate key')",
         1, "1,2"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.text);
        ASSERT_TRUE(m_module.ExecSql(m_shop, QStringLiteral("delete from goods where id <> 1")));
        m_dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), {});
        EXPECT_FALSE(m_module.ExecSql(m_shop, QString::fromLatin1(t.text)));
        EXPECT_EQ(storedIds(), QString::fromLatin1(t.stored));
        const QString log = operLog();
        EXPECT_EQ(log.count(QStringLiteral("Violation of PRIMARY KEY")), t.failures) << log.toStdString();
    }
}

TEST_F(SqlServerCallerText, NoCountACallerTurnedOnDoesNotHideADeltaChangeThatMatchedNoRow)
{
    EXPECT_TRUE(m_module.ExecSql(m_shop, QStringLiteral("set nocount on")));
    // The next caller on the same module: a change whose row is gone must fail its delta, which the
    // count of rows it changed tells.
    const QList<PacketField> fields = {PacketField{QStringLiteral("id"), FieldType::Integer, 0, 0},
                                       PacketField{QStringLiteral("name"), FieldType::String, 0, 0}};
    DataPacket missing(fields, true);
    missing.addRow(RowState::Original, {99, QStringLiteral("gone")});
    missing.addRow(RowState::Modified, {VarEmpty(), QStringLiteral("x")});
    EXPECT_FALSE(m_module.ApplyUpdateDelta(m_shop, missing.toBytes(), QStringLiteral("goods"),
                                           QStringLiteral("id"), QStringLiteral("u"), QStringLiteral("pc")));
    DataPacket present(fields, true);
    present.addRow(RowState::Original, {1, QStringLiteral("tea")});
    present.addRow(RowState::Modified, {VarEmpty(), QStringLiteral("green tea")});
    EXPECT_TRUE(m_module.ApplyUpdateDelta(m_shop, present.toBytes(), QStringLiteral("goods"),
                                          QStringLiteral("id"), QStringLiteral("u"), QStringLiteral("pc")));
    EXPECT_EQ(test::SqliteValue(m_peer->databaseFile(QStringLiteral("Shop")),
                                QStringLiteral("select name from goods where id = 1"))
                  .toString(),
              QStringLiteral("green tea"));
}

TEST_F(SqlServerCallerText, RowCountACallerSetDoesNotCutTheNextCallersQuery)
{
    ASSERT_TRUE(m_module.ExecSql(m_shop, QStringLiteral("insert into goods values(2, 'rice')")));
    // Its own query is cut, as the caller asked.
    EXPECT_EQ(
        rowsOf(m_module.GetLargeData(m_shop, QStringLiteral("set rowcount 1; select id from goods"), -1)), 1);
    EXPECT_TRUE(m_module.ExecSql(m_shop, QStringLiteral("set rowcount 1")));
    // The next caller on the same module gets every row.
    EXPECT_EQ(rowsOf(m_module.GetLargeData(m_shop, QStringLiteral("select id from goods"), -1)), 2);
    // Set back in the round trip that looks at the session after every text, with its results all
    // read: no cancel (an attention packet) costs a round trip of its own.
    EXPECT_EQ(m_peer->log().count(QStringLiteral("packet type 0x06")), 0) << m_peer->log().toStdString();
}
