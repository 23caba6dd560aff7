// A caller's text on the embedded engine, through each worker that runs one (statement, direct
// command, query): no call leaves the connection inside a transaction, whatever the text did, and a
// text holding a NUL character runs nothing; a long failing statement is logged cut.
#include "SqliteFixture.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/LogText.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataWorkers.h"

#include <QSqlError>

#include <functional>

using namespace nv;
using nv::test::SqliteFixture;

namespace {

class CallerTexts : public SqliteFixture
{
protected:
    const QString shop = QStringLiteral("Shop/pa/ss");

    // Whether a connection of our own takes the Shop database's write lock at once, without waiting.
    bool writeLockIsFree()
    {
        const QString connection = QStringLiteral("caller-texts.other-writer");
        bool free = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(m_dir.file(QStringLiteral("Data/Shop.db")));
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            free = q.exec(QStringLiteral("begin immediate"));
            q.exec(QStringLiteral("rollback"));
        }
        QSqlDatabase::removeDatabase(connection);
        return free;
    }
    int itemCount()
    {
        return peek(QStringLiteral("Shop"), QStringLiteral("select count(*) from items")).toInt();
    }
};

struct Worker
{
    const char* name;
    bool query; // runs its text as a query, which must give rows
    // Runs the text; true when the worker answered success (a packet, for the query).
    std::function<bool(const QString& db, const QString& text)> run;
};

const Worker workers[] = {
    {"ExecSqlLocal", false,
     [](const QString& db, const QString& text) { return ExecSqlLocal(db, text, false); }},
    {"ExecCnLocal", false, [](const QString& db, const QString& text) { return ExecCnLocal(db, text); }},
    {"GetLargeDataLocal", true,
     [](const QString& db, const QString& text) {
         QVariant data;
         GetLargeDataLocal(db, text, -1, data);
         return data.metaType().id() == QMetaType::QByteArray;
     }},
};

} // namespace

TEST_F(CallerTexts, NoCallLeavesTheConnectionInsideATransaction)
{
    ASSERT_TRUE(ExecSqlLocal(shop, QStringLiteral("create unique index items_id on items(id)"), false));
    const struct
    {
        const char* text;
        bool statementSucceeds; // for ExecSqlLocal and ExecCnLocal
    } texts[] = {
        {"begin; insert into items values(1, 'x'); insert into items values(1, 'duplicate')", false},
        {"begin", false},
        {"begin transaction", false},
        {"savepoint s1; insert into items values(2, 'x')", false},
        {"begin; insert into items values(3, 'x'); commit", true},
        {"begin; select 1", false},
    };
    for (const Worker& worker : workers) {
        for (const auto& t : texts) {
            SCOPED_TRACE(std::string(worker.name) + ": " + t.text);
            ASSERT_TRUE(ExecSqlLocal(shop, QStringLiteral("delete from items"), false));
            // None of the texts gives rows, so every query fails.
            const bool expected = !worker.query && t.statementSucceeds;
            EXPECT_EQ(worker.run(shop, QString::fromLatin1(t.text)), expected);
            EXPECT_TRUE(writeLockIsFree()) << "the call left its transaction open";
            // Later writes of the same connection are stored, where another connection sees them.
            EXPECT_TRUE(ExecSqlLocal(shop, QStringLiteral("insert into items values(9, 'after')"), false));
            EXPECT_EQ(peek(QStringLiteral("Shop"), QStringLiteral("select count(*) from items where id = 9"))
                          .toInt(),
                      1);
            const int kept = expected ? 2 : 1; // the text's own row stays only when it committed it
            EXPECT_EQ(itemCount(), kept);
        }
    }
    const QString log = DecodeAnsi(operLog());
    EXPECT_TRUE(log.contains(QStringLiteral("begin; insert into items values(1, 'x')"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("-- the statements left a transaction open; it was rolled back")))
        << log.toStdString();
}

TEST_F(CallerTexts, TextWithNulRunsNothingAndTheLogNamesThePosition)
{
    ASSERT_TRUE(ExecSqlLocal(
        shop, QStringLiteral("insert into items values(1, 'a'); insert into items values(3, 'c')"), false));
    const QString text = QStringLiteral("delete from items") + QChar(0) + QStringLiteral(" where id = 3");
    for (const Worker& worker : workers) {
        SCOPED_TRACE(worker.name);
        EXPECT_FALSE(worker.run(shop, text));
        EXPECT_EQ(itemCount(), 2);
    }
    const QString query =
        QStringLiteral("select * from items") + QChar(0) + QStringLiteral("; delete from items");
    QVariant data = QStringLiteral("before");
    GetLargeDataLocal(shop, query, -1, data);
    EXPECT_TRUE(VarIsNull(data));
    const QString log = DecodeAnsi(operLog());
    EXPECT_EQ(log.count(QStringLiteral("-- the text holds a NUL character at position 18 (of 31 characters); "
                                       "nothing of it was run")),
              3)
        << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("at position 20 (of 39 characters)")), 1) << log.toStdString();
}

TEST_F(CallerTexts, FailingLongStatementIsLoggedCut)
{
    const QString statement =
        QStringLiteral("insert into no_such_table values('") + QString(1 << 20, 'x') + "')";
    EXPECT_FALSE(ExecSqlLocal(shop, statement, false));
    const QByteArray log = operLog();
    EXPECT_LT(log.size(), 3 * kLogTextLimit);
    EXPECT_TRUE(log.contains(" ...[cut: 1048612 characters in all]\r\n-- no such table: no_such_table"))
        << log.left(200).toStdString();
}
