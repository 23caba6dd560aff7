// The data workers on the embedded engine: the database field and its password, the database
// switch and its failures, the first-database record, queries into packets (every column type, the
// row limit), statements and direct commands, logging of failures, and calls from many threads.
#include "SqliteFixture.h"

#include "foundation/core/SettingsFile.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataPacket.h"
#include "foundation/data/DataWorkers.h"
#include "foundation/data/DatabaseError.h"
#include "foundation/data/DbConnections.h"
#include "foundation/data/ModuleConnection.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

using namespace nv;
using nv::test::SqliteFixture;

namespace {

// The marker of the database a query ran in.
QString currentMarker(const QString& dbName)
{
    // Starts empty so that a call refused before switching, which leaves the variant as it was, is
    // caught by the type check below. The -1 row count asks for every row.
    QVariant data;
    GetLargeDataLocal(dbName, QStringLiteral("select name from marker"), -1, data);
    // A failed query sets the variant to null and a refused one leaves it empty. Neither is a byte
    // array, so both give a text that no marker row holds and the comparison fails instead of
    // decoding garbage.
    if (data.metaType().id() != QMetaType::QByteArray)
        return QStringLiteral("<no packet>");
    const DataPacket packet = DataPacket::fromBytes(data.toByteArray());
    // Only a single-row result counts as a marker. Any other row count gives '<rows>', which no
    // caller expects.
    return packet.rowCount() == 1 ? packet.value(0, 0).toString() : QStringLiteral("<rows>");
}

} // namespace

using DataWorkers = SqliteFixture;

// Each field is split into a database name and a password. UseDatabase returns false, without
// throwing, when the password part is missing or differs even in case. A matching field switches,
// and the next query lands in the named database.
TEST_F(DataWorkers, DatabaseFieldSelectsDatabaseAndChecksPassword)
{
    // The cases below spell this password. If the fixture's password changes, every field here
    // must change with it.
    EXPECT_EQ(DbPassword, QStringLiteral("pa/ss"));
    // The 'switches' flag is what UseDatabase must return. 'database' is the marker expected
    // afterwards and is unused when the switch is refused.
    struct Case
    {
        const char* field;
        bool switches;
        const char* database; // where the next query runs, when it switches
    } cases[] = {
        {"Shop/pa/ss", true, "Shop"},   // split at the first '/': the rest is the password
        {"/pa/ss", true, "Master"},     // empty name means Master
        {"stock/pa/ss", true, "Stock"}, // names ignore case, as the server's do
        {"Shop", false, ""},            // no password part while the password is not empty
        {"Shop/pa", false, ""},
        {"Shop/PA/SS", false, ""},
        {"Shop/pa/ss/", false, ""},
    };
    // 'Shop/pa/ss/' is refused because splitting at the first '/' leaves 'pa/ss/' as the password,
    // one character longer than the real one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        const QString field = QString::fromLatin1(c.field);
        // A wrong password gives false here, while an unknown or malformed name throws (see
        // FailedSwitchRaisesWithoutLogEntry).
        EXPECT_EQ(UseDatabase(field), c.switches);
        if (c.switches) {
            // The same field is handed to the query, which switches again. Reading the marker
            // therefore proves where that field leads, e.g. '/pa/ss' reads 'Master'.
            EXPECT_EQ(currentMarker(field), QString::fromLatin1(c.database));
        }
    }

    // With an empty password, a field with no '/' part matches. Both the bare switch and the bare
    // query below are accepted.
    SetDbPassword(QString());
    EXPECT_TRUE(UseDatabase(QStringLiteral("Shop")));
    // The query's field selects Stock even though Shop was the last switch, so each query switches
    // for itself.
    EXPECT_EQ(currentMarker(QStringLiteral("Stock")), QStringLiteral("Stock"));
}

// A field whose password does not match makes every worker refuse quietly. Nothing runs, nothing
// is logged or shown, and the first-database record stays unwritten.
TEST_F(DataWorkers, WrongPasswordRunsNothingAndLogsNothing)
{
    // Shop is a valid name, so only the password is wrong.
    const QString wrong = QStringLiteral("Shop/wrong");
    // The true flag, which makes a failing statement post a message (see
    // FailingQueryAndStatementAreLoggedWithTheirSql), still posts none when the call is refused.
    EXPECT_FALSE(ExecSqlLocal(wrong, QStringLiteral("insert into items values(1, 'x')"), true));
    EXPECT_FALSE(ExecSqlLocalMsg(wrong, QStringLiteral("insert into items values(2, 'x')")));
    EXPECT_FALSE(ExecCnLocal(wrong, QStringLiteral("insert into items values(3, 'x')")));

    // Unlike a failed query, which sets null, a refused query leaves the caller's value untouched.
    QVariant data = QStringLiteral("caller's value");
    GetLargeDataLocal(wrong, QStringLiteral("select * from items"), -1, data);
    EXPECT_EQ(data, QVariant(QStringLiteral("caller's value")));
    // An empty variant also stays empty rather than turning null.
    QVariant empty;
    GetLargeDataLocal(wrong, QStringLiteral("select * from items"), -1, empty);
    EXPECT_TRUE(VarIsEmpty(empty));

    // Neither Shop nor the current database Master gained a row, so none of the three inserts ran
    // anywhere.
    EXPECT_EQ(peek(QStringLiteral("Shop"), QStringLiteral("select count(*) from items")).toInt(), 0);
    EXPECT_EQ(peek(QStringLiteral("Master"), QStringLiteral("select count(*) from items")).toInt(), 0);
    // Refusals reach neither the operation log nor the message list, unlike failing SQL.
    EXPECT_TRUE(operLog().isEmpty());
    EXPECT_TRUE(messages().isEmpty());
    // A refused call does not record the first database either.
    EXPECT_TRUE(ConnectRec.FirstDataBase.isEmpty());
    // The settings key that records the first database is still absent or empty.
    EXPECT_TRUE(
        ReadIniString(QString(), QStringLiteral("DataBase"), QStringLiteral("MtsDataBase1"), QString())
            .isEmpty());
}

// The first switch to any database other than Master is written to ConnectRec and to the settings
// file. Later switches never overwrite it.
TEST_F(DataWorkers, FirstDatabaseOtherThanMasterIsRecordedOnce)
{
    auto recorded = [] {
        return ReadIniString(QString(), QStringLiteral("DataBase"), QStringLiteral("MtsDataBase1"),
                             QStringLiteral("<none>"));
    };
    // Master in capitals and the empty name both select Master. Neither counts as a first
    // database.
    EXPECT_TRUE(UseDatabase(QStringLiteral("MASTER/pa/ss")));
    EXPECT_TRUE(UseDatabase(QStringLiteral("/pa/ss")));
    EXPECT_TRUE(ConnectRec.FirstDataBase.isEmpty());
    EXPECT_EQ(recorded(), QStringLiteral("<none>"));

    // Shop is the first non-Master switch, so it is recorded in both places.
    EXPECT_TRUE(UseDatabase(QStringLiteral("Shop/pa/ss")));
    EXPECT_EQ(ConnectRec.FirstDataBase, QStringLiteral("Shop"));
    EXPECT_EQ(recorded(), QStringLiteral("Shop"));

    // Stock comes later and leaves Shop recorded.
    EXPECT_TRUE(UseDatabase(QStringLiteral("Stock/pa/ss")));
    EXPECT_EQ(ConnectRec.FirstDataBase, QStringLiteral("Shop"));
    EXPECT_EQ(recorded(), QStringLiteral("Shop"));
}

// A name that throws is never recorded, so the next valid switch still counts as the first.
TEST_F(DataWorkers, RefusedNameIsNotRecordedAsTheFirstDatabase)
{
    // A '..\' prefix and a hyphen both throw before anything is written. 'Pos-01' is refused here
    // even though isSqlServerName accepts it.
    EXPECT_THROW(UseDatabase(QStringLiteral("..\\Shop/pa/ss")), DatabaseError);
    EXPECT_THROW(UseDatabase(QStringLiteral("Pos-01/pa/ss")), DatabaseError) << "not a file name here";
    EXPECT_TRUE(ConnectRec.FirstDataBase.isEmpty());
    EXPECT_EQ(ReadIniString(QString(), QStringLiteral("DataBase"), QStringLiteral("MtsDataBase1"),
                            QStringLiteral("<none>")),
              QStringLiteral("<none>"));
    // Stock becomes the first database because the two refused names did not count.
    EXPECT_TRUE(UseDatabase(QStringLiteral("Stock/pa/ss")));
    EXPECT_EQ(ConnectRec.FirstDataBase, QStringLiteral("Stock"));
}

// isSqlServerName accepts any name that is not blank, has no control characters and is at most 128
// characters; 129 fails. bracketed wraps the name in brackets and doubles each ']'.
TEST(SqlServerDatabaseNames, AnyNameWithoutControlCharactersInBrackets)
{
    // 'bracketed' is only checked for names that are taken.
    const struct
    {
        const char* name;
        QString database;
        bool taken;
        QString bracketed;
    } cases[] = {
        {"plain", "Shop", true, "[Shop]"},
        {"hyphen", "Pos-01", true, "[Pos-01]"},
        {"digit first", "2024Shop", true, "[2024Shop]"},
        {"Chinese", QString::fromUtf8("门店"), true, QString::fromUtf8("[门店]")},
        {"closing bracket doubled", "a]b", true, "[a]]b]"},
        {"injection stays inside the brackets", "x];drop table t;--", true, "[x]];drop table t;--]"},
        {"empty", "", false, ""},
        {"blanks only", "  ", false, ""},
        {"line break", "a\nb", false, ""},
        {"NUL", QString(QChar(0)), false, ""},
        {"too long", QString(129, QLatin1Char('a')), false, ""},
    };
    // 'x];drop table t;--' becomes '[x]];drop table t;--]'. The doubled ']' cannot end the
    // identifier, so the rest stays part of the name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SharedConnection::isSqlServerName(c.database), c.taken);
        if (c.taken) {
            EXPECT_EQ(SharedConnection::bracketed(c.database), c.bracketed);
        }
    }
}

// A bad database name throws DatabaseError from UseDatabase and from each worker that switches
// before running SQL. Such failures are not logged, and the shared connection stays usable.
TEST_F(DataWorkers, FailedSwitchRaisesWithoutLogEntry)
{
    // Each field has a matching password, so only the name is at fault.
    const char* fields[] = {
        "Nowhere/pa/ss",               // no such database
        "my shop/pa/ss",               // a blank: not a plain name
        "Shop];drop table x;--/pa/ss", // never reaches SQL
        "..\\Shop/pa/ss",              // no path tricks in the file name
    };
    // ExecSqlLocal throws here instead of returning false as it does for a wrong password.
    for (const char* field : fields) {
        SCOPED_TRACE(field);
        const QString f = QString::fromLatin1(field);
        EXPECT_THROW(UseDatabase(f), DatabaseError);
        QVariant data;
        EXPECT_THROW(GetLargeDataLocal(f, QStringLiteral("select 1"), -1, data), DatabaseError);
        EXPECT_THROW(ExecSqlLocal(f, QStringLiteral("insert into items values(1,'x')"), false),
                     DatabaseError);
    }
    // Throwing replaces logging, so the operation log stays empty after all twelve failures.
    EXPECT_TRUE(operLog().isEmpty());
    // The connection is still usable afterwards.
    EXPECT_EQ(currentMarker(QStringLiteral("Stock/pa/ss")), QStringLiteral("Stock"));
}

// The row-count argument caps the rows copied into the packet.
TEST_F(DataWorkers, QueryRowLimit)
{
    // Three statements in one call, giving ids 1 to 3.
    ASSERT_TRUE(
        ExecSqlLocal(QStringLiteral("Shop/pa/ss"),
                     QStringLiteral("insert into items values(1,'a'); insert into items values(2,'b');"
                                    "insert into items values(3,'c')"),
                     false));
    // rcount is passed through; rows is the packet's expected row count.
    struct Case
    {
        int rcount;
        int rows;
    } cases[] = {{-1, 3}, {0, 0}, {2, 2}, {5, 3}};
    // -1 returns all 3 rows, 0 returns none, 2 stops after two, and 5 exceeds the table so all 3
    // come back.
    for (const Case& c : cases) {
        QVariant data;
        GetLargeDataLocal(QStringLiteral("Shop/pa/ss"),
                          QStringLiteral("select id, name from items order by id"), c.rcount, data);
        const DataPacket packet = DataPacket::fromBytes(data.toByteArray());
        // The field list is kept even when no row is copied (rcount 0).
        EXPECT_EQ(packet.fieldCount(), 2) << c.rcount;
        EXPECT_EQ(packet.rowCount(), c.rows) << c.rcount;
    }
}

// Each declared column type maps to a packet field type, keeps its value losslessly, and reads
// back as a database null in an all-null row.
TEST_F(DataWorkers, QueryPacketCarriesEveryColumnType)
{
    // The create statement's column order matches 'values' and 'expected' index by index.
    createDatabase(
        QStringLiteral("Types"),
        {QStringLiteral("create table t(s varchar(20), w nvarchar(30), i int, si smallint, ti tinyint, "
                        "bi bigint, b bit, f float, m money, d decimal(18,4), dt date, tm time, "
                        "ts datetime, tst timestamp, tx text, bl blob, g uniqueidentifier)")});
    // Row 0 as the packet must give it back. Money '-12.3456' becomes Currency{-123456}, i.e.
    // scaled by 10000. decimal stays the text '-12345.6789'. 9007199254740993 is 2^53+1, which a
    // double would round, so bigint must travel as an integer.
    const QVariantList values = {
        QStringLiteral("O'Neil"),
        QStringLiteral("中文名称"),
        QVariant(-2147483647 - 1),
        QVariant(-32768),
        QVariant(255),
        QVariant(qlonglong(9007199254740993LL)),
        QVariant(true),
        QVariant(12.5),
        QVariant::fromValue(Currency{-123456}),
        QStringLiteral("-12345.6789"),
        QDate(2005, 1, 1),
        QTime(13, 5, 9),
        QDateTime(QDate(2005, 1, 1), QTime(13, 5, 9, 250), Qt::LocalTime),
        QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::LocalTime),
        QStringLiteral("long\r\ntext"),
        QByteArray("\x00\x01\xfe\xff", 4),
        QStringLiteral("{21EC2020-3AEA-1069-A2DD-08002B30309D}"),
    };
    // Stored as a client of this database would store them.
    const QString insert = QStringLiteral(
        "insert into t values('O''Neil', '中文名称', -2147483648, -32768, 255, 9007199254740993, 1, 12.5, "
        "'-12.3456', '-12345.6789', '2005-01-01', '13:05:09', '2005-01-01 13:05:09.250', "
        "'1999-12-31 23:59:59', 'long' || char(13) || char(10) || 'text', x'0001feff', "
        "'{21EC2020-3AEA-1069-A2DD-08002B30309D}')");
    // ASSERT stops the test if the row is missing, since every later index relies on it.
    ASSERT_TRUE(ExecSqlLocal(QStringLiteral("Types/pa/ss"), insert, false));
    // Second row: one null per column, 17 in all.
    ASSERT_TRUE(
        ExecSqlLocal(QStringLiteral("Types/pa/ss"),
                     QStringLiteral("insert into t values(null,null,null,null,null,null,null,null,null,null,"
                                    "null,null,null,null,null,null,null)"),
                     false));
    // tinyint maps to Word, text to Memo, decimal to BCD, and timestamp stays apart from datetime.
    const FieldType expected[] = {FieldType::String,   FieldType::WideString, FieldType::Integer,
                                  FieldType::Smallint, FieldType::Word,       FieldType::Largeint,
                                  FieldType::Boolean,  FieldType::Float,      FieldType::Currency,
                                  FieldType::BCD,      FieldType::Date,       FieldType::Time,
                                  FieldType::DateTime, FieldType::TimeStamp,  FieldType::Memo,
                                  FieldType::Blob,     FieldType::Guid};

    QVariant data;
    GetLargeDataLocal(QStringLiteral("Types/pa/ss"), QStringLiteral("select * from t"), -1, data);
    // A successful query always hands back its packet as bytes.
    ASSERT_EQ(data.metaType().id(), QMetaType::QByteArray);
    const DataPacket packet = DataPacket::fromBytes(data.toByteArray());
    // 17 fields, one per column, and the two inserted rows.
    ASSERT_EQ(packet.fieldCount(), int(values.size()));
    ASSERT_EQ(packet.rowCount(), 2);
    // Strings report their declared lengths, 20 and 30, and decimal(18,4) reports its precision,
    // 18.
    EXPECT_EQ(packet.field(0).size, 20);
    EXPECT_EQ(packet.field(1).size, 30);
    EXPECT_EQ(packet.field(9).size, 18);
    for (int c = 0; c < packet.fieldCount(); ++c) {
        SCOPED_TRACE(packet.field(c).name.toStdString());
        EXPECT_EQ(packet.field(c).type, expected[c]);
        // Comparing QVariants also checks the value's type, e.g. the datetime keeps its 250 ms.
        EXPECT_EQ(packet.value(0, c), values[c]);
        // Every column of the null row must be a database null, not an empty value.
        EXPECT_TRUE(VarIsNull(packet.value(1, c)));
    }
}

// Failing SQL is written to the operation log with its text. A message is posted only when a
// statement asks for one: the true flag or ExecSqlLocalMsg.
TEST_F(DataWorkers, FailingQueryAndStatementAreLoggedWithTheirSql)
{
    // A failing query replaces the caller's value with null, unlike a refused one.
    QVariant data = QStringLiteral("before");
    GetLargeDataLocal(QStringLiteral("Shop/pa/ss"), QStringLiteral("select * from no_such_table_q"), -1,
                      data);
    EXPECT_TRUE(VarIsNull(data));
    EXPECT_TRUE(operLog().contains("select * from no_such_table_q"));

    // With the false flag the failure is logged but no message is posted.
    EXPECT_FALSE(ExecSqlLocal(QStringLiteral("Shop/pa/ss"),
                              QStringLiteral("update no_such_table_s set x = 1"), false));
    EXPECT_TRUE(operLog().contains("update no_such_table_s set x = 1"));
    EXPECT_TRUE(messages().isEmpty());

    // Both calls post a message with the same heading and the statement text. Only the
    // ExecSqlLocal one ends with a line break.
    EXPECT_FALSE(ExecSqlLocal(QStringLiteral("Shop/pa/ss"), QStringLiteral("bad statement one"), true));
    EXPECT_FALSE(ExecSqlLocalMsg(QStringLiteral("Shop/pa/ss"), QStringLiteral("bad statement two")));
    EXPECT_EQ(messages(), (QStringList{QStringLiteral("3:数据更新发生以下错误：\n\nbad statement one\n"),
                                       QStringLiteral("3:数据更新发生以下错误：\n\nbad statement two")}));

    // A failing direct command returns false and is logged like the others.
    EXPECT_FALSE(ExecCnLocal(QStringLiteral("Shop/pa/ss"), QStringLiteral("bad command three")));
    EXPECT_TRUE(operLog().contains("bad command three"));
}

TEST_F(DataWorkers, StatementBatchRunsWhole)
{
    // Two statements separated by ';' and a line break both run, so items holds 2 rows.
    EXPECT_TRUE(ExecSqlLocal(
        QStringLiteral("Shop/pa/ss"),
        QStringLiteral("insert into items values(1,'a');\ninsert into items values(2,'b')"), false));
    EXPECT_EQ(peek(QStringLiteral("Shop"), QStringLiteral("select count(*) from items")).toInt(), 2);
}

// ExecCnLocal checks the field's password but runs in whatever database is current. The Shop name
// in its field selects nothing.
TEST_F(DataWorkers, DirectCommandRunsInTheCurrentDatabaseWithoutSwitching)
{
    // Stock becomes current before the command.
    ASSERT_TRUE(UseDatabase(QStringLiteral("Stock/pa/ss")));
    EXPECT_TRUE(
        ExecCnLocal(QStringLiteral("Shop/pa/ss"), QStringLiteral("insert into items values(7,'cn')")));
    // The row went to Stock, and Shop's items stays empty.
    EXPECT_EQ(peek(QStringLiteral("Stock"), QStringLiteral("select count(*) from items")).toInt(), 1);
    EXPECT_EQ(peek(QStringLiteral("Shop"), QStringLiteral("select count(*) from items")).toInt(), 0);
}

// Fifteen threads alternate between Shop and Stock. Each query and insert must run in the database
// its own field names, whatever the other threads switch to meanwhile.
TEST_F(DataWorkers, CallsOnTwoDatabasesFromFifteenThreadsNeverMix)
{
    // Even t from 0 to 14 gives 8 Shop threads and 7 Stock threads, 60 rounds each.
    constexpr int threads = 15;
    constexpr int rounds = 60;
    std::atomic<int> mixed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // mixed counts every wrong marker read and every failed insert across all threads.
        workers.emplace_back([t, &mixed] {
            const QString database = t % 2 == 0 ? QStringLiteral("Shop") : QStringLiteral("Stock");
            const QString field = database + QStringLiteral("/pa/ss");
            for (int r = 0; r < rounds; ++r) {
                if (currentMarker(field) != database)
                    ++mixed;
                // The insert copies the marker of the database it actually runs in and takes the
                // thread number as its id. A misrouted insert would show a foreign name or an id
                // of the other parity.
                if (!ExecSqlLocal(
                        field, QStringLiteral("insert into items select %1, name from marker").arg(t), false))
                    ++mixed;
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(mixed.load(), 0);
    // Every insert landed in its own database, carrying that database's marker.
    EXPECT_EQ(peek(QStringLiteral("Shop"), QStringLiteral("select count(*) from items where name = 'Shop'"))
                  .toInt(),
              8 * rounds);
    // Shop should hold 8 × 60 = 480 rows named Shop and Stock 7 × 60 = 420 named Stock.
    EXPECT_EQ(peek(QStringLiteral("Stock"), QStringLiteral("select count(*) from items where name = 'Stock'"))
                  .toInt(),
              7 * rounds);
    // Shop's rows come only from even threads and Stock's only from odd ones.
    EXPECT_EQ(
        peek(QStringLiteral("Shop"), QStringLiteral("select count(*) from items where id % 2 = 1")).toInt(),
        0);
    EXPECT_EQ(
        peek(QStringLiteral("Stock"), QStringLiteral("select count(*) from items where id % 2 = 0")).toInt(),
        0);
}

TEST_F(DataWorkers, SwitchAndStatementsInOneJobStayTogether)
{
    // A caller holding the lock across its switch and statements (as the delta appliers do) is never
    // interleaved with another thread's switch.
    std::atomic<bool> stop{false};
    // Keeps switching to Stock without holding the lock until stop is set.
    std::thread other([&] {
        while (!stop)
            UseDatabase(QStringLiteral("Stock/pa/ss"));
    });
    int wrong = 0;
    for (int i = 0; i < 50; ++i) {
        // Inside DataLock::run the switch, the yield and the raw query on the shared connection
        // form one job. Had the other thread's switch got in between, the marker would read Stock.
        DataLock::run([&] {
            ASSERT_TRUE(UseDatabase(QStringLiteral("Shop/pa/ss")));
            // Yielding invites the other thread to run between the switch and the query.
            std::this_thread::yield();
            QSqlQuery q(SharedConnection::database());
            if (!q.exec(QStringLiteral("select name from marker")) || !q.next() ||
                q.value(0).toString() != QLatin1String("Shop"))
                ++wrong;
        });
    }
    // stop must be set before join, or the loop above never ends.
    stop = true;
    other.join();
    EXPECT_EQ(wrong, 0);
}

// SqlValueText renders a value as a literal for the dialect named by the global SqlDialect.
// Strings are trimmed and their quotes doubled, and numbers are quoted text.
TEST(SqlValueText, LiteralsByValueType)
{
    SqlDialect = QStringLiteral("SQL");
    // sql is the expected text under 'SQL', mdb under 'MDB'.
    struct Case
    {
        QVariant value;
        const char* sql;
        const char* mdb;
    } cases[] = {
        {QStringLiteral("O'Neil "), "'O''Neil'", "'O''Neil'"},
        {QVariant(12.5), "'12.5'", "'12.5'"},
        {QVariant(true), "1", "true"},
        {QVariant(false), "0", "False"},
        {VarNull(), "NULL", "NULL"},
        {QVariant(QMetaType::fromType<int>()), "NULL", "NULL"}, // a database NULL
        {VarEmpty(), "''", "''"},
        {QDateTime(QDate(2005, 1, 1), QTime(13, 5, 9), Qt::LocalTime), "'2005-01-01 13:05:09'",
         "#2005-01-01 13:05:09#"},
        {QDateTime(QDate(2005, 1, 1), QTime(0, 0), Qt::LocalTime), "'2005-01-01'", "#2005-01-01#"},
        {QDate(2005, 1, 2), "'2005-01-02'", "#2005-01-02#"},
        {QVariant::fromValue(Currency{125000}), "'12.5'", "'12.5'"},
        {QVariant(qlonglong(-7)), "'-7'", "'-7'"},
    };
    // The dialect is set before each call, since it is read at call time. Dates use quotes under
    // SQL and '#' under MDB, and a midnight time drops its time part.
    for (const Case& c : cases) {
        SqlDialect = QStringLiteral("SQL");
        EXPECT_EQ(SqlValueText(c.value), QString::fromUtf8(c.sql)) << c.sql;
        SqlDialect = QStringLiteral("MDB");
        EXPECT_EQ(SqlValueText(c.value), QString::fromUtf8(c.mdb)) << c.mdb;
    }
    // Clearing the global keeps later tests from inheriting the MDB dialect.
    SqlDialect.clear();
}

// Each name is 37 characters, starts with 'C', has no '-', and differs from the next call's.
TEST(DataWorkersNames, NewComponentNameShape)
{
    const QString name = NewComponentName();
    EXPECT_EQ(name.size(), 37);
    EXPECT_TRUE(name.startsWith(QLatin1Char('C')));
    EXPECT_FALSE(name.contains(QLatin1Char('-')));
    EXPECT_NE(name, NewComponentName());
}

TEST(DataWorkersNames, ReplaceTextReplacesEveryOccurrenceCaseSensitively)
{
    // Only lowercase 'a' is replaced; 'X' and 'x' stay.
    EXPECT_EQ(ReplaceText(QStringLiteral("aXaxa"), QStringLiteral("a"), QStringLiteral("bb")),
              QStringLiteral("bbXbbxbb"));
    // Matches do not overlap: 'aa' at the start becomes 'a', the third 'a' is kept, giving 'aa'.
    EXPECT_EQ(ReplaceText(QStringLiteral("aaa"), QStringLiteral("aa"), QStringLiteral("a")),
              QStringLiteral("aa"));
    // An empty pattern leaves the text unchanged.
    EXPECT_EQ(ReplaceText(QStringLiteral("abc"), QString(), QStringLiteral("x")), QStringLiteral("abc"));
}

// Renaming another file over a database's file is noticed and logged, and the next call reads the
// new file. A removed file makes the switch throw with its path, and a file created again is used.
TEST_F(DataWorkers, DatabaseFileReplacedIsOpenedAgainAndAMissingOneIsNamed)
{
    // This first call opens the original Shop file.
    EXPECT_EQ(currentMarker(QStringLiteral("Shop/pa/ss")), QStringLiteral("Shop"));

    // A backup put back under the database's name while the server runs: calls use the new file, not
    // the replaced one that nobody sees any more.
    createDatabase(QStringLiteral("Backup"), {QStringLiteral("create table marker(name varchar(20))"),
                                              QStringLiteral("insert into marker values('from backup')")});
    // The rename replaces Shop.db while it is open.
    const QString shopFile = m_dir.file(QStringLiteral("Data/Shop.db"));
    ASSERT_EQ(std::rename(m_dir.file(QStringLiteral("Data/Backup.db")).toLocal8Bit().constData(),
                          shopFile.toLocal8Bit().constData()),
              0);
    // The next call reads the replacement's marker, not the original's.
    EXPECT_EQ(currentMarker(QStringLiteral("Shop/pa/ss")), QStringLiteral("from backup"));
    // The log names the replaced file by its path.
    EXPECT_TRUE(QString::fromLocal8Bit(operLog()).contains(QStringLiteral("%1 was replaced").arg(shopFile)))
        << operLog().toStdString();

    // The file gone: the switch fails naming it, other databases go on, and it is used again once back.
    ASSERT_TRUE(QFile::remove(shopFile));
    // Reaching ADD_FAILURE means the switch did not throw.
    try {
        UseDatabase(QStringLiteral("Shop/pa/ss"));
        ADD_FAILURE() << "switched to a database whose file is gone";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.message().contains(shopFile)) << e.message().toStdString();
    }
    // A command on the connection, still on the vanished database, fails as a command does.
    EXPECT_FALSE(
        ExecCnLocal(QStringLiteral("Shop/pa/ss"), QStringLiteral("insert into items values(1, 'x')")));
    // Losing Shop does not affect calls on Stock.
    EXPECT_EQ(currentMarker(QStringLiteral("Stock/pa/ss")), QStringLiteral("Stock"));
    // Creating Shop again lets the next call open it and read 'new shop'.
    createDatabase(QStringLiteral("Shop"), {QStringLiteral("create table marker(name varchar(20))"),
                                            QStringLiteral("insert into marker values('new shop')")});
    EXPECT_EQ(currentMarker(QStringLiteral("Shop/pa/ss")), QStringLiteral("new shop"));
}

// Calls that keep naming the same database are checked against its file each time, on the process's
// connection and on a module's own one, whether the name is spelt as the file or not: a replacement
// put in between two such calls is used by the next one, a removal makes it fail naming the file.
TEST_F(DataWorkers, ReplacedOrRemovedFileIsNoticedBetweenTwoCallsOnTheSameDatabase)
{
    // module chooses between the process's connection and a ModuleConnection in scope; asked is
    // the field as spelt.
    struct Case
    {
        const char* name;
        bool module;
        const char* asked;
    } cases[] = {
        {"process's connection, spelt as the file", false, "Shop/pa/ss"},
        {"process's connection, spelt otherwise", false, "sHOP/pa/ss"},
        {"module's connection, spelt as the file", true, "Shop/pa/ss"},
        {"module's connection, spelt otherwise", true, "sHOP/pa/ss"},
    };
    // Each round removes this file at its end, so the next round's first rename recreates it.
    const QString shopFile = m_dir.file(QStringLiteral("Data/Shop.db"));
    // Builds Backup with the given marker, renames it over Shop.db, and reports whether the rename
    // worked.
    const auto replaceShop = [&](const QString& marker) {
        createDatabase(QStringLiteral("Backup"),
                       {QStringLiteral("create table marker(name varchar(20))"),
                        QStringLiteral("insert into marker values('%1')").arg(marker)});
        return std::rename(m_dir.file(QStringLiteral("Data/Backup.db")).toLocal8Bit().constData(),
                           shopFile.toLocal8Bit().constData()) == 0;
    };
    // Markers carry the round number, so a read left over from an earlier round cannot match.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Locals are destroyed in reverse order, so the scope ends before the connection at the
        // end of each iteration.
        std::optional<ModuleConnection> connection;
        std::optional<ModuleConnection::Scope> scope;
        if (c.module) {
            connection.emplace();
            scope.emplace(*connection);
        }
        const QString asked = QString::fromLatin1(c.asked);
        const QString first = QStringLiteral("first %1").arg(++round);
        const QString second = QStringLiteral("second %1").arg(round);
        ASSERT_TRUE(replaceShop(first));
        EXPECT_EQ(currentMarker(asked), first);
        // A second call on the unchanged file still reads the same marker.
        EXPECT_EQ(currentMarker(asked), first);
        // The replacement lands between two calls naming the same database.
        ASSERT_TRUE(replaceShop(second));
        EXPECT_EQ(currentMarker(asked), second);

        ASSERT_TRUE(QFile::remove(shopFile));
        try {
            // The helper lets DatabaseError from the query propagate.
            currentMarker(asked);
            ADD_FAILURE() << "queried a database whose file is gone";
        } catch (const DatabaseError& e) {
            // Named as the call spelt it, the file having gone.
            EXPECT_TRUE(e.message().contains(shopFile, Qt::CaseInsensitive)) << e.message().toStdString();
        }
    }
}

// Calls that keep naming the same database do not look at its file while nothing changed in its
// folder, on the process's connection and on a module's own one; a replacement made between two such
// calls is still used by the next one.
TEST_F(DataWorkers, RepeatedCallsOnTheSameDatabaseLookAtItsFileOnlyAfterAChangeInItsFolder)
{
    // Repeated calls on an unchanged folder must not look at the file. A rename into the folder
    // must still be seen by the next call.
    const QString shopFile = m_dir.file(QStringLiteral("Data/Shop.db"));
    for (const bool module : {false, true}) {
        SCOPED_TRACE(module ? "module's connection" : "process's connection");
        std::optional<ModuleConnection> connection;
        std::optional<ModuleConnection::Scope> scope;
        if (module) {
            connection.emplace();
            scope.emplace(*connection);
        }
        // The first calls open the file (and the engine its log files beside it).
        const QString marker = currentMarker(QStringLiteral("Shop/pa/ss"));
        // These extra calls let the engine's side files settle before the count starts.
        EXPECT_EQ(currentMarker(QStringLiteral("Shop/pa/ss")), marker);
        EXPECT_EQ(currentMarker(QStringLiteral("Shop/pa/ss")), marker);
        // The look counter is sampled after the settling calls, so only the 20 below are measured.
        const std::uint64_t before = SharedConnection::sqliteFileLooks();
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(currentMarker(QStringLiteral("Shop/pa/ss")), marker);
        // None of the 20 repeated calls looked at the file.
        EXPECT_EQ(SharedConnection::sqliteFileLooks() - before, 0u);

        // A different marker per connection kind keeps the second pass from matching the first
        // pass's replacement.
        const QString replaced = module ? QStringLiteral("module backup") : QStringLiteral("backup");
        createDatabase(QStringLiteral("Backup"),
                       {QStringLiteral("create table marker(name varchar(20))"),
                        QStringLiteral("insert into marker values('%1')").arg(replaced)});
        // The rename is the folder change that must make the next call look again.
        ASSERT_EQ(std::rename(m_dir.file(QStringLiteral("Data/Backup.db")).toLocal8Bit().constData(),
                              shopFile.toLocal8Bit().constData()),
                  0);
        EXPECT_EQ(currentMarker(QStringLiteral("Shop/pa/ss")), replaced);
    }
}

// A server serves before it has set its password: a module's call that comes meanwhile waits for the
// start-up and is checked against the password the start-up sets, instead of being refused.
TEST_F(DataWorkers, ModuleCallDuringStartupWaitsForThePassword)
{
    // StartupHold is kept in an optional so that reset() ends the start-up at a chosen point.
    SetDbPassword(QString()); // the process has not read its settings yet
    std::optional<ModuleConnection::StartupHold> opening;
    opening.emplace();
    // stored is written by the thread and read only after join, which orders the two.
    std::atomic<bool> done{false};
    bool stored = false;
    // The call runs on its own ModuleConnection so that it waits for the start-up hold.
    std::thread call([&] {
        ModuleConnection connection;
        ModuleConnection::Scope scope(connection);
        stored = ExecSqlLocal(QStringLiteral("Shop/pa/ss"),
                              QStringLiteral("insert into items values(1,'early')"), false);
        done = true;
    });
    // After 100 ms the call must still be waiting rather than refused for the empty password.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load()) << "the call ran before the start-up ended";
    // The password is set before the hold ends, so the released call is checked against it.
    SetDbPassword(QString::fromLatin1(Password));
    opening.reset();
    call.join();
    EXPECT_TRUE(stored);
    // The early insert ran in Shop once released.
    EXPECT_EQ(peek(QStringLiteral("Shop"), QStringLiteral("select name from items")).toString(),
              QStringLiteral("early"));
}
