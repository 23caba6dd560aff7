// The rows of the read-back table; see ReadBackTable.h. Every expected value is written out here,
// never made by the code under test: texts as literals, GB18030 words as their bytes in hex.
#include "ReadBackTable.h"

#include "UploadStream.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataPacket.h"
#include "foundation/data/DbConnections.h"
#include "tests/support/SqliteFile.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <functional>

namespace nv::test {

namespace {

// GB18030 words whose bytes are also valid UTF-8, so a reader that guesses the encoding per value
// gets them wrong: 平台 (platform) and 学院 (college).
const QByteArray kWordBytes = QByteArray::fromHex("C6BDCCA8D1A7D4BA");
// The same two words as kWordBytes, in UTF-8 source form. Expected values are compared against
// this text.
const QString kWord = QString::fromUtf8("\xE5\xB9\xB3\xE5\x8F\xB0\xE5\xAD\xA6\xE9\x99\xA2"); // 平台学院
// The text stored when a client writes 'a''b''''c''''''d': each doubled quote in the SQL literal
// becomes one quote.
const QString kQuotes = QStringLiteral("a'b''c'''d");
const QString kTrailingQuote = QStringLiteral("tea'");
// A tab, a CR LF and the control character U+0001 inside one value.
const QString kControls = QStringLiteral("a\tb\r\nc") + QChar(0x01) + QStringLiteral("d");
// The key of the second seeded rb_text row, whose insert writes it as 'O''Neil''s ''k'''.
const QString kQuotedKey = QStringLiteral("O'Neil's 'k'");

// Runs before every row. Dropping and recreating the six tables gives each row the same starting
// data: two rows each in rb_text, rb_time, rb_num and rb_flag, and one master row with one detail.
// rb_flag has no primary key, so its Boolean key is only the column the delta names.
const QStringList kSchema = {
    "drop table if exists rb_text",
    "drop table if exists rb_time",
    "drop table if exists rb_num",
    "drop table if exists rb_flag",
    "drop table if exists rb_m",
    "drop table if exists rb_d",
    "create table rb_text(k varchar(40) primary key, t nvarchar(1200) null, qty int null)",
    "create table rb_time(at datetime primary key, qty int)",
    "create table rb_num(n float primary key, qty int)",
    "create table rb_flag(ok bit, qty int)",
    "create table rb_m(no varchar(10) primary key, note nvarchar(100) null)",
    "create table rb_d(line int primary key, no varchar(10), qty int)",
    "insert into rb_text(k, t, qty) values('k1', 'one', 1)",
    "insert into rb_text(k, t, qty) values('O''Neil''s ''k''', 'two', 2)",
    "insert into rb_time(at, qty) values('2005-01-01 13:05:09', 1)",
    "insert into rb_time(at, qty) values('2005-01-02 08:00:00', 2)",
    "insert into rb_num(n, qty) values(2.5, 1)",
    "insert into rb_num(n, qty) values(4, 2)",
    "insert into rb_flag(ok, qty) values(1, 10)",
    "insert into rb_flag(ok, qty) values(0, 20)",
    "insert into rb_m(no, note) values('A1', 'm')",
    "insert into rb_d(line, no, qty) values(1, 'A1', 2)",
};

// A packet field of the given name and type, with its two remaining members left at 0.
PacketField field(const char* name, FieldType type)
{
    return PacketField{QString::fromLatin1(name), type, 0, 0};
}

// In a Modified row E marks a cell left unchanged, while N writes SQL NULL. Compare {M, {E,
// kQuotes, E}}, which changes only t, with {M, {E, N, N}}, which nulls both t and qty.
const QVariant E = VarEmpty();
const QVariant N = VarNull();
// A change is written as an Original row carrying the old values, key included, directly followed
// by a Modified row with the new ones.
constexpr auto O = RowState::Original;
constexpr auto M = RowState::Modified;
constexpr auto I = RowState::Inserted;
constexpr auto D = RowState::Deleted;

// Builds the bytes of a delta packet with the rows in the given order, which keeps each Modified
// row right after its Original row.
QByteArray delta(const QList<PacketField>& fields, const QList<std::pair<RowState, QVariantList>>& rows)
{
    DataPacket p(fields, true);
    for (const auto& [state, cells] : rows)
        p.addRow(state, cells);
    return p.toBytes();
}

const QList<PacketField> textFields = {field("k", FieldType::String), field("t", FieldType::String),
                                       field("qty", FieldType::Integer)};
const QList<PacketField> timeFields = {field("at", FieldType::DateTime), field("qty", FieldType::Integer)};
const QList<PacketField> numFields = {field("n", FieldType::Float), field("qty", FieldType::Integer)};
const QList<PacketField> flagFields = {field("ok", FieldType::Boolean), field("qty", FieldType::Integer)};
const QList<PacketField> masterFields = {field("no", FieldType::String), field("note", FieldType::String)};
const QList<PacketField> detailFields = {field("line", FieldType::Integer), field("no", FieldType::String),
                                         field("qty", FieldType::Integer)};

// Parses the fixed format used in the expected texts. ReadBackCellText prints date-times in the
// same format, so a stored value reads back equal.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// An upload batch made of statements given as the bytes a till sends, compressed.
QByteArray batch(const QList<QByteArray>& statements)
{
    // The statements are packed by MemDataStreamOfBytes and then compressed with Zlib, the form
    // UpPosXsData_List receives.
    return Zlib(MemDataStreamOfBytes(statements));
}

// After a text that must leave no transaction open: a write through another writer of the database
// (which would wait for the open transaction's lock, and fail), a delta through the same module (which
// begins a transaction of its own) and a statement through the same module, whose result is the row's.
bool writesAfter(WriteRoad& r, const QString& tag)
{
    // The result is checked with EXPECT rather than returned, so a failure here is reported while
    // the row's own result still comes from the last statement.
    EXPECT_TRUE(
        r.execSqlElsewhere(QStringLiteral("insert into rb_text(k, t) values('%1-other', 'x')").arg(tag)))
        << "another writer waited for a lock, or failed";
    EXPECT_TRUE(
        r.applyUpdateDelta(delta(textFields, {{I, {QString(tag + "-delta"), "x", 1}}}), "rb_text", "k"));
    return r.execSql(QStringLiteral("insert into rb_text(k, t) values('%1-same', 'x')").arg(tag));
}

// The three keys writesAfter inserts for a tag. Rows are compared after sorting, so the order here
// does not matter.
QStringList writtenAfter(const QString& tag)
{
    return {tag + "-delta", tag + "-other", tag + "-same"};
}

// A string of the single character U+0000.
const QString kNul = QString(QChar(0));

// One row of the read-back table. write runs the operation and returns its result, which must
// equal result, and then query reads the table back.
struct Case
{
    const char* name;
    std::function<bool(WriteRoad&)> write;
    bool result;
    QString query;
    QStringList expected; // rows in any order, cells joined with '|'
};

// The list is built anew on every call, so ReadBackRowCount, ReadBackRowName and RunReadBackRow
// each see the same rows. Every row assumes the data that kSchema seeds.
QList<Case> cases()
{
    QList<Case> list;
    const QString allText = QStringLiteral("select k, t, qty from rb_text order by k");
    // Written the way a client quotes: each quote of kQuotes is doubled inside the literal.
    list << Case{"statement: several quotes, as the client wrote them",
                 [](WriteRoad& r) {
                     return r.execSql(
                         QStringLiteral("insert into rb_text(k, t) values('s1', 'a''b''''c''''''d')"));
                 },
                 true,
                 "select t from rb_text where k = 's1'",
                 {kQuotes}};
    list << Case{"statement: a GB18030 word",
                 [](WriteRoad& r) {
                     return r.execSql(
                         QStringLiteral("insert into rb_text(k, t) values('s2', '%1')").arg(kWord));
                 },
                 true,
                 "select t from rb_text where k = 's2'",
                 {kWord}};
    // Five inserts at once. The key "d5'" carries a quote and its t is NULL, which reads back as
    // the text NULL.
    list << Case{"delta insert: quotes, a trailing quote, control characters, a GB18030 word, NULL",
                 [](WriteRoad& r) {
                     return r.applyUpdateDelta(delta(textFields, {{I, {"d1", kQuotes, 1}},
                                                                  {I, {"d2", kTrailingQuote, 2}},
                                                                  {I, {"d3", kControls, 3}},
                                                                  {I, {"d4", kWord, 4}},
                                                                  {I, {"d5'", N, 5}}}),
                                               "rb_text", "k");
                 },
                 true,
                 "select k, t, qty from rb_text where k like 'd%' order by k",
                 {"d1|" + kQuotes + "|1", "d2|" + kTrailingQuote + "|2", "d3|" + kControls + "|3",
                  "d4|" + kWord + "|4", "d5'|NULL|5"}};
    // The Original row k1 picks the row. Only t changes, so qty keeps 1 and the second seeded row
    // is untouched.
    list << Case{"delta change: a value with quotes",
                 [](WriteRoad& r) {
                     return r.applyUpdateDelta(
                         delta(textFields, {{O, {"k1", "one", 1}}, {M, {E, kQuotes, E}}}), "rb_text", "k");
                 },
                 true,
                 allText,
                 {"k1|" + kQuotes + "|1", kQuotedKey + "|two|2"}};
    // The key with several quotes must find the seeded row; t and qty both change, to "tea'" and
    // 7.
    list << Case{"delta change: a text key with several quotes",
                 [](WriteRoad& r) {
                     return r.applyUpdateDelta(
                         delta(textFields, {{O, {kQuotedKey, "two", 2}}, {M, {E, kTrailingQuote, 7}}}),
                         "rb_text", "k");
                 },
                 true,
                 allText,
                 {"k1|one|1", kQuotedKey + "|" + kTrailingQuote + "|7"}};
    // Both t and qty become NULL, and the key k1 stays.
    list << Case{"delta change to NULL",
                 [](WriteRoad& r) {
                     return r.applyUpdateDelta(delta(textFields, {{O, {"k1", "one", 1}}, {M, {E, N, N}}}),
                                               "rb_text", "k");
                 },
                 true,
                 allText,
                 {"k1|NULL|NULL", kQuotedKey + "|two|2"}};
    // Deleting by the quoted key leaves only k1.
    list << Case{
        "delta delete: a text key with several quotes",
        [](WriteRoad& r) {
            return r.applyUpdateDelta(delta(textFields, {{D, {kQuotedKey, "two", 2}}}), "rb_text", "k");
        },
        true,
        allText,
        {"k1|one|1"}};
    // The qty of the 13:05:09 row goes from 1 to 5, the 08:00:00 row is deleted and a 2006 row is
    // inserted. Read back ordered by qty, this gives 3 then 5.
    list << Case{"delta change and delete: date-time keys",
                 [](WriteRoad& r) {
                     return r.applyUpdateDelta(delta(timeFields, {{O, {at("2005-01-01 13:05:09"), 1}},
                                                                  {M, {E, 5}},
                                                                  {D, {at("2005-01-02 08:00:00"), 2}},
                                                                  {I, {at("2006-03-04 05:06:07"), 3}}}),
                                               "rb_time", "at");
                 },
                 true,
                 "select at, qty from rb_time order by qty",
                 {"2006-03-04 05:06:07|3", "2005-01-01 13:05:09|5"}};
    // 2.5, 4 and 0.125 are exact in binary, so matching by a float key needs no rounding. Read
    // back with 15 significant digits, they print as 0.125 and 2.5.
    list << Case{"delta change and delete: float keys",
                 [](WriteRoad& r) {
                     return r.applyUpdateDelta(
                         delta(numFields, {{O, {2.5, 1}}, {M, {E, 6}}, {D, {4.0, 2}}, {I, {0.125, 3}}}),
                         "rb_num", "n");
                 },
                 true,
                 "select n, qty from rb_num order by n",
                 {"0.125|3", "2.5|6"}};
    // The true row's qty goes from 10 to 11 and the false row is deleted. The bit reads back as 1.
    list << Case{"delta change and delete: Boolean keys",
                 [](WriteRoad& r) {
                     return r.applyUpdateDelta(
                         delta(flagFields, {{O, {true, 10}}, {M, {E, 11}}, {D, {false, 20}}}), "rb_flag",
                         "ok");
                 },
                 true,
                 "select ok, qty from rb_flag order by qty",
                 {"1|11"}};
    // The insert of n1 comes before the failing change, yet it is absent afterwards: the whole
    // delta is undone and the call returns false.
    list << Case{
        "delta change of a key that matches no row: nothing of the delta stays",
        [](WriteRoad& r) {
            return r.applyUpdateDelta(
                delta(textFields, {{I, {"n1", "new", 1}}, {O, {"nobody", "x", 1}}, {M, {E, "y", E}}}),
                "rb_text", "k");
        },
        false,
        allText,
        {"k1|one|1", kQuotedKey + "|two|2"}};
    // A delete that finds no row is not a failure, so n2 is inserted and the call returns true.
    list << Case{"delta delete of a key that matches no row: the rest is applied",
                 [](WriteRoad& r) {
                     return r.applyUpdateDelta(
                         delta(textFields, {{D, {"nobody'", "x", 1}}, {I, {"n2", "new", 2}}}), "rb_text",
                         "k");
                 },
                 true,
                 allText,
                 {"k1|one|1", "n2|new|2", kQuotedKey + "|two|2"}};
    list << Case{"master-detail: a changed master with quotes, a detail changed, one inserted",
                 [](WriteRoad& r) {
                     return r.applyupdateMD(
                         delta(masterFields, {{O, {"A1", "m"}}, {M, {E, kQuotes}}}), "rb_m", "no",
                         delta(detailFields, {{O, {1, "A1", 2}}, {M, {E, E, 9}}, {I, {2, "A1", 3}}}), "rb_d",
                         "line");
                 },
                 true,
                 "select m.no, m.note, d.line, d.qty from rb_m m join rb_d d on d.no = m.no order by d.line",
                 {"A1|" + kQuotes + "|1|9", "A1|" + kQuotes + "|2|3"}};
    // The unmatched detail key 99 makes the call return false, and the master B'2 inserted in the
    // same call is gone too, leaving only A1.
    list << Case{"master-detail: a detail key that matches no row undoes the master",
                 [](WriteRoad& r) {
                     return r.applyupdateMD(delta(masterFields, {{I, {"B'2", kWord}}}), "rb_m", "no",
                                            delta(detailFields, {{O, {99, "B'2", 1}}, {M, {E, E, 5}}}),
                                            "rb_d", "line");
                 },
                 false,
                 "select no, note from rb_m order by no",
                 {"A1|m"}};
    // Statements as raw bytes. u1 carries the GB18030 bytes and must read back as kWord, and u2
    // has leading spaces and a trailing CR LF. The u3 literal is split after \x01 because "\x01d"
    // would be read as the single hex escape 0x1d.
    list << Case{"upload: GB18030 bytes, quotes and control characters as the till sends them",
                 [](WriteRoad& r) {
                     return r.upPosXsDataList(batch({
                         "insert into rb_text(k, t) values('u1', '" + kWordBytes + "')",
                         "  insert into rb_text(k, t) values('u2', 'a''b''''c''''''d')\r\n",
                         QByteArray("insert into rb_text(k, t) values('u3', 'a\tb\r\nc\x01"
                                    "d')"),
                         "insert into rb_text(k, t) values('u4', 'tea''')",
                     }));
                 },
                 true,
                 "select k, t from rb_text where k like 'u%' order by k",
                 {"u1|" + kWord, "u2|" + kQuotes, "u3|" + kControls, "u4|" + kTrailingQuote}};
    list << Case{"upload: 250 statements, every one runs",
                 [](WriteRoad& r) {
                     QList<QByteArray> statements;
                     for (int i = 1; i <= 250; ++i)
                         statements << QByteArray("insert into rb_d(line, no, qty) values(") +
                                           QByteArray::number(100 + i) + ", 'U', " + QByteArray::number(i) +
                                           ")";
                     return r.upPosXsDataList(batch(statements));
                 },
                 true,
                 "select count(*), sum(qty), min(line), max(line) from rb_d where no = 'U'",
                 {"250|31375|101|350"}};
    // 1094 bytes in all: 44 of statement around 1050 x's, which fit the nvarchar(1200) column.
    list << Case{"upload: a statement of 1100 characters",
                 [](WriteRoad& r) {
                     return r.upPosXsDataList(batch(
                         {"insert into rb_text(k, t) values('long', '" + QByteArray(1050, 'x') + "')"}));
                 },
                 true,
                 "select k, t from rb_text where k = 'long'",
                 {"long|" + QString(1050, 'x')}};
    // Keys beginning with t. The transaction rows write only such keys, and no seeded key starts
    // with t.
    const QString tKeys = QStringLiteral("select k from rb_text where k like 't%' order by k");
    // The duplicate k1 fails the text. t1 must be absent from the result, so the insert made
    // inside the transaction is undone.
    list << Case{"statement: a failing statement after begin leaves no transaction open",
                 [](WriteRoad& r) {
                     EXPECT_FALSE(r.execSql(
                         QStringLiteral("begin transaction; insert into rb_text(k, t) values('t1', 'x'); "
                                        "insert into rb_text(k, t) values('k1', 'duplicate key')")));
                     return writesAfter(r, "t1");
                 },
                 true, tKeys, writtenAfter("t1")};
    // A text that is only a begin must return false and leave nothing open for the writes after
    // it.
    list << Case{"statement: a bare begin is rolled back and fails",
                 [](WriteRoad& r) {
                     // The first text is given for the embedded engine and the second for SQL
                     // Server.
                     EXPECT_FALSE(r.execSql(r.dialect("begin", "begin transaction")));
                     return writesAfter(r, "t2");
                 },
                 true, tKeys, writtenAfter("t2")};
    // A text that commits its own transaction succeeds, and t3 stays.
    list << Case{"statement: begin and commit in one text keep working",
                 [](WriteRoad& r) {
                     EXPECT_TRUE(r.execSql(
                         QStringLiteral("begin transaction; insert into rb_text(k, t) values('t3', 'x'); "
                                        "commit transaction")));
                     return writesAfter(r, "t3");
                 },
                 true, tKeys, QStringList{"t3"} + writtenAfter("t3")};
    // A savepoint left open inside a transaction makes the call return false, and t4 is undone.
    list << Case{"statement: a savepoint left open is rolled back and fails",
                 [](WriteRoad& r) {
                     EXPECT_FALSE(
                         r.execSql(r.dialect("savepoint s1; insert into rb_text(k, t) values('t4', 'x')",
                                             "begin transaction; save transaction s1; "
                                             "insert into rb_text(k, t) values('t4', 'x')")));
                     return writesAfter(r, "t4");
                 },
                 true, tKeys, writtenAfter("t4")};
    // Only the second insert fails. f1, inserted first, stays with qty NULL, but the call returns
    // false.
    list << Case{"statement: a later statement's failure fails the call, what ran before it stays",
                 [](WriteRoad& r) {
                     return r.execSql(
                         QStringLiteral("insert into rb_text(k, t) values('f1', 'x'); "
                                        "insert into rb_text(k, t) values('k1', 'duplicate key')"));
                 },
                 false,
                 allText,
                 {"f1|x|NULL", "k1|one|1", kQuotedKey + "|two|2"}};
    // Because of the NUL the whole text is refused, so the delete never runs and both seeded rows
    // remain. The call returns false.
    list << Case{"statement: a NUL character is refused before anything runs",
                 [](WriteRoad& r) {
                     return r.execSql(QStringLiteral("delete from rb_text") + kNul +
                                      QStringLiteral(" where k = 'k1'"));
                 },
                 false,
                 allText,
                 {"k1|one|1", kQuotedKey + "|two|2"}};
    // In a batch the NUL fails only its own statement: n1 and n2 are inserted, k1 stays, and the
    // call still returns true.
    list << Case{"upload: a statement holding a NUL is a failing statement, the rest run",
                 [](WriteRoad& r) {
                     return r.upPosXsDataList(batch({
                         "insert into rb_text(k, t) values('n1', 'x')",
                         QByteArray("delete from rb_text") + '\0' + QByteArray(" where k = 'k1'"),
                         "insert into rb_text(k, t) values('n2', 'x')",
                     }));
                 },
                 true,
                 allText,
                 {"k1|one|1", "n1|x|NULL", "n2|x|NULL", kQuotedKey + "|two|2"}};
    // Statements that open or commit transactions do not affect their neighbours. t1 to t4 all
    // stay, including t4 after a bare begin, and writesAfter then finds no transaction left open.
    list << Case{"upload: statements that begin and end transactions themselves run on their own",
                 [](WriteRoad& r) {
                     EXPECT_TRUE(r.upPosXsDataList(batch({
                         "insert into rb_text(k, t) values('t1', 'x')",
                         "begin transaction; insert into rb_text(k, t) values('t2', 'x'); commit transaction",
                         "insert into rb_text(k, t) values('t3', 'x')",
                         r.dialect("begin", "begin transaction").toUtf8(),
                         "insert into rb_text(k, t) values('t4', 'x')",
                     })));
                     return writesAfter(r, "t5");
                 },
                 true, tKeys, QStringList{"t1", "t2", "t3", "t4"} + writtenAfter("t5")};
    return list;
}

} // namespace

// The statements run through CreateSqliteDatabase on the store's file. kSchema starts by dropping
// its tables, so each row starts from the seeded data.
void SqliteReadBackStore::run(const QStringList& statements)
{
    CreateSqliteDatabase(m_path, statements);
}

QList<QVariantList> SqliteReadBackStore::rows(const QString& query)
{
    return SqliteRows(m_path, query);
}

// An empty or unset NVSOFT_TEST_MSSQL_SERVER means there is no server. The user and password may
// be empty.
std::optional<TestSqlServer> TestSqlServer::fromEnvironment()
{
    if (qEnvironmentVariableIsEmpty("NVSOFT_TEST_MSSQL_SERVER"))
        return std::nullopt;
    return TestSqlServer{qEnvironmentVariable("NVSOFT_TEST_MSSQL_SERVER"),
                         qEnvironmentVariable("NVSOFT_TEST_MSSQL_USER"),
                         qEnvironmentVariable("NVSOFT_TEST_MSSQL_PASS")};
}

// The ODBC connection goes to the master database. A failed open is reported without ending the
// test, and later queries then fail with their own messages.
SqlServerReadBackStore::SqlServerReadBackStore(const TestSqlServer& server)
    : m_connection(QStringLiteral("nvtest.readback.mssql"))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_connection);
    db.setDatabaseName(msConnectString(QStringLiteral("sql"), server.server, QStringLiteral("master"),
                                       server.user, server.pass, 10));
    if (!db.open())
        ADD_FAILURE() << "cannot reach the test SQL Server: " << db.lastError().text().toStdString();
}

// The QSqlDatabase handle is a temporary that is gone before removeDatabase, which Qt needs in
// order to drop the connection without warning that it is still in use.
SqlServerReadBackStore::~SqlServerReadBackStore()
{
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

// Each failing statement is reported and the loop goes on, so one failing drop does not stop the
// rest.
void SqlServerReadBackStore::run(const QStringList& statements)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    for (const QString& statement : statements)
        EXPECT_TRUE(q.exec(statement))
            << statement.toStdString() << ": " << q.lastError().text().toStdString();
}

// A failing query is reported and yields an empty list, so the row's comparison fails too unless
// it expected no rows.
QList<QVariantList> SqlServerReadBackStore::rows(const QString& query)
{
    QList<QVariantList> rows;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(query)) {
        ADD_FAILURE() << query.toStdString() << ": " << q.lastError().text().toStdString();
        return rows;
    }
    while (q.next()) {
        QVariantList row;
        // One value per column, in query order.
        for (int c = 0; c < q.record().count(); ++c)
            row << q.value(c);
        rows << row;
    }
    return rows;
}

// Gives a cell the text the expected lists use. Null or missing values become NULL, and date-times
// use yyyy-MM-dd HH:mm:ss. Booleans become 1 or 0, so they equal the embedded engine's integers.
// Doubles get 15 significant digits, so 2.5 prints as 2.5 and 4 as 4.
QString ReadBackCellText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("NULL");
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}

int ReadBackRowCount()
{
    return int(cases().size());
}

// Makes a gtest-usable name: runs of ASCII letters and digits are kept, and each gap between them
// becomes one underscore. So "delta change to NULL" gives delta_change_to_NULL, and "statement: a
// bare begin is rolled back and fails" gives statement_a_bare_begin_is_rolled_back_and_fails.
std::string ReadBackRowName(int row)
{
    std::string name = cases().at(row).name;
    std::string out;
    bool gap = false;
    for (const char ch : name) {
        const bool word = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (word) {
            // A gap before the first word adds nothing, so a name never starts with an underscore.
            // A trailing gap is dropped as well.
            if (gap && !out.empty())
                out += '_';
            out += ch;
        }
        gap = !word;
    }
    return out;
}

// Runs one row on a fresh schema and compares what the store reads back with the row's expected
// texts.
void RunReadBackRow(int row, WriteRoad& road, ReadBackStore& store)
{
    // The words are chosen so that their GB18030 bytes are also valid UTF-8.
    auto utf8 = QStringDecoder(QStringDecoder::Utf8);
    // Checks the premise of the GB18030 rows: the bytes decode as valid UTF-8 yet give a text
    // other than kWord, so a server that guessed UTF-8 would fail those rows.
    const QString asUtf8 = utf8(kWordBytes);
    ASSERT_FALSE(utf8.hasError());
    ASSERT_NE(asUtf8, kWord);

    const Case c = cases().at(row);
    SCOPED_TRACE(c.name);
    // Resetting the tables before the write makes each row independent of the order the rows run
    // in.
    store.run(kSchema);
    // Tells the road which engine it faces, for its dialect texts.
    road.onSqlServer = store.sqlServer();
    // An EXPECT, so the read-back still runs and shows what was stored even when the result is
    // wrong.
    EXPECT_EQ(c.write(road), c.result);
    QStringList got;
    for (const QVariantList& r : store.rows(c.query)) {
        QStringList cells;
        for (const QVariant& cell : r)
            cells << ReadBackCellText(cell);
        got << cells.join(QLatin1Char('|'));
    }
    // Rows compare as a set: engines order texts differently (case, quotes).
    QStringList expected = c.expected;
    got.sort();
    expected.sort();
    // Compared as joined std::string, so a failure prints both row lists in full.
    EXPECT_EQ(got.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

// Runs every row in order against one road and one store.
void RunReadBackTable(WriteRoad& road, ReadBackStore& store)
{
    for (int row = 0; row < ReadBackRowCount(); ++row)
        RunReadBackRow(row, road, store);
}

} // namespace nv::test
