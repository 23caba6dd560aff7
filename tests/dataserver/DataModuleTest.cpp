// The module's operations on a real embedded database: queries and statements, the password, the
// provider operations, and change deltas applied all or nothing (a NULL assignment, a changed master
// record, a failure part-way rolling back what ran before it, a modify that matches no row), with
// every kind of row and keys of every kind, read back from the database file.
#include "tests/foundation/data/SqliteFixture.h"

#include "dataserver/RemoteDataModule.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataPacket.h"

#include <gtest/gtest.h>

#include <functional>

using namespace nv;
using namespace nv::dataserver;

namespace {

const QString Db = QStringLiteral("Shop/pa/ss");
// In Modified rows, E marks a cell that is left unchanged.
const QVariant E = VarEmpty();
// N writes SQL NULL into a column. It is also passed where a delta argument is null.
const QVariant N = VarNull();

// Runs the module against a Sales database created for each test, with tables orders, lines,
// goods, visits and flags and their seed rows. Tests compare those rows before and after a call.
class DataModule : public nv::test::SqliteFixture
{
protected:
    void SetUp() override
    {
        SqliteFixture::SetUp();
        createDatabase("Sales",
                       {"create table orders(no varchar(10) primary key, total float)",
                        "create table lines(line int primary key, no varchar(10), qty int)",
                        "insert into orders values('A1', 10)", "insert into lines values(1, 'A1', 2)",
                        "create table goods(id int primary key, name varchar(20), price float)",
                        "insert into goods values(1, 'tea', 2.5)", "insert into goods values(2, 'rice', 4)",
                        "create table visits(at datetime, shop varchar(10), qty int)",
                        "insert into visits values('2005-01-01 13:05:09', 'A', 1)",
                        "insert into visits values('2005-01-02 08:00:00', 'B', 2)",
                        "create table flags(ok boolean, qty int)", "insert into flags values(1, 10)",
                        "insert into flags values(0, 20)"});
    }
    // Reads one value straight from the Sales database, outside the module.
    QVariant sales(const QString& sql) { return peek("Sales", sql); }
    // Whole tables as text, read outside the module: what a call left behind, row by row.
    QString goodsRows()
    {
        // Concatenates every goods row ordered by id as id:name:price. The seed gives
        // "1:tea:2.5,2:rice:4.0", with whole-number prices shown as 4.0.
        return sales("select group_concat(id || ':' || name || ':' || price, ',') from (select * from goods "
                     "order by id)")
            .toString();
    }
    // Orders as no:total, ordered by number. The seed gives "A1:10.0".
    QString orderRows()
    {
        return sales("select group_concat(o, ',') from (select no || ':' || total as o from orders order by "
                     "no)")
            .toString();
    }
    // Order lines as line:no:qty, ordered by line. The seed gives "1:A1:2".
    QString lineRows()
    {
        return sales(
                   "select group_concat(l, ',') from (select line || ':' || no || ':' || qty as l from lines "
                   "order by line)")
            .toString();
    }

    RemoteDataModule module{1024 * 1024};
};

// Builds a packet field with a name and type, and zero for both remaining members.
PacketField f(const char* name, FieldType type)
{
    return PacketField{QString::fromLatin1(name), type, 0, 0};
}

// Builds a change delta. A packet constructed with true is a delta (without it, as in noDelta
// below, it is not). Each row is added with its RowState and cells, and the result is serialized
// to bytes as a client would send it.
QByteArray deltaBytes(const QList<PacketField>& fields, const QList<std::pair<RowState, QVariantList>>& rows)
{
    DataPacket p(fields, true);
    for (const auto& [state, cells] : rows)
        p.addRow(state, cells);
    return p.toBytes();
}

// The three columns of the goods table, in table order.
const QList<PacketField> goodsFields = {f("id", FieldType::Integer), f("name", FieldType::String),
                                        f("price", FieldType::Float)};

} // namespace

TEST_F(DataModule, QueriesStatementsAndTime)
{
    const QString sales = QStringLiteral("Sales/pa/ss");
    const QVariant packet = module.GetLargeData(sales, "select id, name from goods order by id", -1);
    // A query answer comes back as the packet's bytes inside a QVariant.
    ASSERT_EQ(packet.metaType().id(), QMetaType::QByteArray);
    const DataPacket p = DataPacket::fromBytes(packet.toByteArray());
    ASSERT_EQ(p.rowCount(), 2);
    EXPECT_EQ(p.value(1, 1).toString(), "rice");
    EXPECT_TRUE(module.ExecSql(sales, "update goods set price = 3 where id = 1"));
    // A failing statement returns false. It is logged followed by "\r\n-- " and the database's
    // error text, while statements that succeed leave no log entry.
    EXPECT_FALSE(module.ExecSql(sales, "update nosuchtable set x = 1"));
    const QString log = QString::fromUtf8(operLog());
    EXPECT_TRUE(log.contains("update nosuchtable set x = 1\r\n-- ")) << log.toStdString();
    EXPECT_TRUE(log.contains("no such table")) << log.toStdString();
    EXPECT_FALSE(log.contains("update goods")) << "a statement that ran is not logged";
    EXPECT_TRUE(module.ExecCn(sales, "update goods set price = 5 where id = 2"));
    EXPECT_EQ(this->sales("select price from goods where id = 2").toDouble(), 5.0);
    // Server time is written as yyyy-MM-dd HH:mm:ss; 13:05:09 on 1 January 2005 gives "2005-01-01
    // 13:05:09".
    EXPECT_EQ(RemoteDataModule::serverTimeText(QDateTime(QDate(2005, 1, 1), QTime(13, 5, 9))),
              "2005-01-01 13:05:09");
    // The live server time must parse with that same format.
    EXPECT_TRUE(QDateTime::fromString(module.GetServerTime(), "yyyy-MM-dd HH:mm:ss").isValid());
}

// Every operation that names a database checks the password before it decodes anything the caller
// sent: a wrong one is refused alike whatever came with it (a delta that is no packet, a packet that is
// no delta, one delta missing, a batch that is no zlib stream), nothing runs and nothing is logged.
TEST_F(DataModule, WrongPasswordRunsNothingAndDecodesNothing)
{
    // Sales with a wrong password. The same refusal is expected for every payload below, valid or
    // not.
    const QString wrong = QStringLiteral("Sales/nope");
    const QByteArray goodDelete = deltaBytes(goodsFields, {{RowState::Deleted, {1, "tea", 2.5}}});
    const QByteArray noPacket("\xdf\xff\xff\xff\xff", 5); // a map claiming 4 billion entries
    // A well-formed packet that was not built as a delta.
    const QByteArray noDelta = DataPacket(goodsFields).toBytes();
    // Each case is an operation and its refusal. An invalid refusal means only an invalid answer
    // is expected; otherwise the answer must equal it.
    struct Case
    {
        const char* name;
        std::function<QVariant()> call;
        QVariant refusal;
    } cases[] = {
        {"GetLargeData", [&] { return module.GetLargeData(wrong, "select * from goods", -1); }, QVariant()},
        {"ExecSql", [&] { return QVariant(module.ExecSql(wrong, "delete from goods")); }, false},
        {"ExecCn", [&] { return QVariant(module.ExecCn(wrong, "delete from goods")); }, false},
        {"ApplyUpdateDelta, a delta",
         [&] { return QVariant(module.ApplyUpdateDelta(wrong, goodDelete, "goods", "id", "u", "pc")); },
         false},
        {"ApplyUpdateDelta, no packet",
         [&] { return QVariant(module.ApplyUpdateDelta(wrong, noPacket, "goods", "id", "u", "pc")); }, false},
        {"ApplyUpdateDelta, no delta",
         [&] { return QVariant(module.ApplyUpdateDelta(wrong, noDelta, "goods", "id", "u", "pc")); }, false},
        {"ApplyUpdateDelta, a number",
         [&] { return QVariant(module.ApplyUpdateDelta(wrong, 42, "goods", "id", "u", "pc")); }, false},
        {"ApplyupdateMD, no packets",
         [&] {
             return QVariant(
                 module.ApplyupdateMD(wrong, noPacket, "orders", "no", noPacket, "lines", "line", "u", "pc"));
         },
         false},
        {"ApplyupdateMD, the master missing",
         [&] {
             // The master delta is null and the detail is a valid delete. The password check must
             // refuse before either is looked at.
             return QVariant(
                 module.ApplyupdateMD(wrong, N, "orders", "no", goodDelete, "goods", "id", "u", "pc"));
         },
         false},
        {"UpPosXsData_List", [&] { return QVariant(module.UpPosXsData_List(wrong, noPacket)); }, false},
    };
    // Every call is made inside try, so an exception counts as a failure instead of a refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const QVariant answer = c.call();
            // Validity is compared first, so GetLargeData's invalid answer matches without
            // comparing values.
            EXPECT_EQ(answer.isValid(), c.refusal.isValid());
            if (c.refusal.isValid())
                EXPECT_EQ(answer, c.refusal);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "failed instead of refusing the password: " << e.what();
        }
    }
    // None of the deletes ran: goods and orders hold their seed rows, and the operation log stays
    // empty.
    EXPECT_EQ(goodsRows(), "1:tea:2.5,2:rice:4.0");
    EXPECT_EQ(orderRows(), "A1:10.0");
    EXPECT_TRUE(operLog().isEmpty()) << operLog().toStdString();
}

TEST_F(DataModule, ProviderOperationsNameTheMissingProvider)
{
    // No provider is exported, so the provider names come back as an empty list.
    EXPECT_EQ(module.AS_GetProviderNames(), QVariant(QVariantList()));
    QVariant owner, params;
    int n = 0;
    try {
        module.AS_GetRecords("dspGoods", -1, n, 0, "", params, owner);
        // Reached only if AS_GetRecords did not throw.
        FAIL();
    } catch (const std::exception& e) {
        // The exception text names the provider that was asked for.
        EXPECT_STREQ(e.what(), "Provider not exported: dspGoods");
    }
}

TEST_F(DataModule, FieldChangedToNullIsWritten)
{
    const QString sales = QStringLiteral("Sales/pa/ss");
    // The Original row supplies the key (id 1). In the Modified row that follows, the N name
    // becomes NULL and the E cells are left alone.
    EXPECT_TRUE(module.ApplyUpdateDelta(
        sales,
        deltaBytes(goodsFields, {{RowState::Original, {1, "tea", 2.5}}, {RowState::Modified, {E, N, E}}}),
        "goods", "id", "u", "pc"));
    EXPECT_TRUE(this->sales("select name from goods where id = 1").isNull());
    // The price, marked E, keeps its value of 2.5.
    EXPECT_EQ(this->sales("select price from goods where id = 1").toDouble(), 2.5);
}

TEST_F(DataModule, ChangedMasterRecordIsApplied)
{
    const QList<PacketField> master = {f("no", FieldType::String), f("total", FieldType::Float)};
    const QList<PacketField> detail = {f("line", FieldType::Integer), f("no", FieldType::String),
                                       f("qty", FieldType::Integer)};
    EXPECT_TRUE(module.ApplyupdateMD(
        "Sales/pa/ss",
        deltaBytes(master, {{RowState::Original, {"A1", 10.0}}, {RowState::Modified, {E, 14.0}}}), "orders",
        "no", deltaBytes(detail, {{RowState::Inserted, {2, "A1", 3}}}), "lines", "line", "u", "pc"));
    EXPECT_EQ(sales("select total from orders where no = 'A1'").toDouble(), 14.0);
    EXPECT_EQ(sales("select qty from lines where line = 2").toInt(), 3);
}

TEST_F(DataModule, DeltaIsAppliedAllOrNothing)
{
    const QString sales = QStringLiteral("Sales/pa/ss");
    // the second insert breaks the primary key: the first is rolled back
    EXPECT_FALSE(module.ApplyUpdateDelta(sales,
                                         deltaBytes(goodsFields, {{RowState::Inserted, {3, "salt", 1.0}},
                                                                  {RowState::Inserted, {1, "dup", 1.0}}}),
                                         "goods", "id", "u", "pc"));
    // Salt (id 3) was inserted before the duplicate id 1 failed, yet the table is back to its seed
    // rows.
    EXPECT_EQ(goodsRows(), "1:tea:2.5,2:rice:4.0");
    // The failing statement is logged with its values, the float 1.0 written as 1.
    EXPECT_TRUE(operLog().contains("values(1,'dup',1)"));

    // a row that cannot be made into a statement fails the call after earlier rows ran: rolled back too
    EXPECT_THROW(
        module.ApplyUpdateDelta(
            sales,
            deltaBytes(
                {f("id", FieldType::Integer), f("name", FieldType::String), f("price", FieldType::String)},
                {{RowState::Deleted, {1, "tea", "2.5"}}, {RowState::Inserted, {4, "x", "1"}}}),
            "goods", "id;", "u", "pc"),
        std::exception);
    // The delete of tea ran before the call threw, and it was undone.
    EXPECT_EQ(goodsRows(), "1:tea:2.5,2:rice:4.0");

    // a failing detail rolls back its master
    const QList<PacketField> master = {f("no", FieldType::String), f("total", FieldType::Float)};
    const QList<PacketField> detail = {f("line", FieldType::Integer), f("no", FieldType::String),
                                       f("qty", FieldType::Integer)};
    EXPECT_FALSE(module.ApplyupdateMD(
        sales, deltaBytes(master, {{RowState::Inserted, {"B2", 5.0}}}), "orders", "no",
        deltaBytes(detail, {{RowState::Inserted, {1, "B2", 1}}}), "lines", "line", "u", "pc"));
    EXPECT_EQ(orderRows(), "A1:10.0");

    // a detail delta whose last row gives no statement: False, so nothing stays
    EXPECT_FALSE(module.ApplyupdateMD(sales, deltaBytes(master, {{RowState::Inserted, {"C3", 5.0}}}),
                                      "orders", "no", deltaBytes(detail, {}), "lines", "line", "u", "pc"));
    // C3 is not kept, and the lines table is untouched.
    EXPECT_EQ(orderRows(), "A1:10.0");
    EXPECT_EQ(lineRows(), "1:A1:2");
}

TEST_F(DataModule, NullDeltas)
{
    // A null delta gives false.
    EXPECT_FALSE(module.ApplyUpdateDelta("Sales/pa/ss", N, "goods", "id", "u", "pc"));
    // A null master and a null detail together also give false.
    EXPECT_FALSE(module.ApplyupdateMD("Sales/pa/ss", N, "orders", "no", N, "lines", "line", "u", "pc"));
    // A null master with a real detail throws instead of returning false.
    EXPECT_THROW(module.ApplyupdateMD("Sales/pa/ss", N, "orders", "no",
                                      deltaBytes(goodsFields, {{RowState::Inserted, {5, "x", 1.0}}}), "goods",
                                      "id", "u", "pc"),
                 std::exception);
    // The detail insert of id 5 was not kept.
    EXPECT_EQ(goodsRows(), "1:tea:2.5,2:rice:4.0");
}

TEST_F(DataModule, DeltaWithEveryKindOfRowIsApplied)
{
    const QString sales = QStringLiteral("Sales/pa/ss");
    // One delta with all four row kinds: insert 3, then an Original/Modified pair that renames id
    // 1, then a delete of id 2. That leaves "1:green tea,3:salt".
    EXPECT_TRUE(module.ApplyUpdateDelta(sales,
                                        deltaBytes(goodsFields, {{RowState::Inserted, {3, "salt", 1.5}},
                                                                 {RowState::Original, {1, "tea", 2.5}},
                                                                 {RowState::Modified, {E, "green tea", E}},
                                                                 {RowState::Deleted, {2, "rice", 4.0}}}),
                                        "goods", "id", "u", "pc"));
    EXPECT_EQ(
        this->sales("select group_concat(id || ':' || name, ',') from (select * from goods order by id)")
            .toString(),
        "1:green tea,3:salt");
}

TEST_F(DataModule, DeltaKeyedByDateTimeAndBoolean)
{
    const QString sales = QStringLiteral("Sales/pa/ss");
    const QList<PacketField> visits = {f("at", FieldType::DateTime), f("shop", FieldType::String),
                                       f("qty", FieldType::Integer)};
    const QDateTime first(QDate(2005, 1, 1), QTime(13, 5, 9));
    const QDateTime second(QDate(2005, 1, 2), QTime(8, 0, 0));
    // Keyed on the datetime column. The Original row finds the 13:05:09 visit, whose qty becomes
    // 5, and the second visit is deleted by its timestamp.
    EXPECT_TRUE(module.ApplyUpdateDelta(sales,
                                        deltaBytes(visits, {{RowState::Original, {first, "A", 1}},
                                                            {RowState::Modified, {E, E, 5}},
                                                            {RowState::Deleted, {second, "B", 2}}}),
                                        "visits", "at", "u", "pc"));
    EXPECT_EQ(this->sales("select group_concat(at || '|' || shop || '|' || qty, ',') from visits").toString(),
              "2005-01-01 13:05:09|A|5");

    const QList<PacketField> flags = {f("ok", FieldType::Boolean), f("qty", FieldType::Integer)};
    // Keyed on the boolean column. The Original row with true selects ok = 1, whose qty becomes
    // 11; the ok = 0 row keeps 20.
    EXPECT_TRUE(module.ApplyUpdateDelta(
        sales, deltaBytes(flags, {{RowState::Original, {true, 10}}, {RowState::Modified, {E, 11}}}), "flags",
        "ok", "u", "pc"));
    EXPECT_EQ(this->sales("select qty from flags where ok = 1").toInt(), 11);
    EXPECT_EQ(this->sales("select qty from flags where ok = 0").toInt(), 20);
}

TEST_F(DataModule, ModifyOfAMissingRowFailsTheDelta)
{
    const QString sales = QStringLiteral("Sales/pa/ss");
    // The Original row names id 9, which is not in the table, so the update that follows matches
    // nothing and the whole delta returns false.
    EXPECT_FALSE(module.ApplyUpdateDelta(sales,
                                         deltaBytes(goodsFields, {{RowState::Inserted, {3, "salt", 1.5}},
                                                                  {RowState::Original, {9, "gone", 1.0}},
                                                                  {RowState::Modified, {E, "back", E}}}),
                                         "goods", "id", "u", "pc"));
    EXPECT_EQ(goodsRows(), "1:tea:2.5,2:rice:4.0") << "the insert before it is rolled back";
    const QString log = QString::fromUtf8(operLog());
    // The log holds the update and the reason, with the key written as the quoted text '9'.
    EXPECT_TRUE(
        log.contains(" update goods set name = 'back' where id = '9'\r\n-- no row of goods has id = '9'"))
        << log.toStdString();
}

TEST_F(DataModule, DeleteOfAMissingRowIsAWarning)
{
    const QString sales = QStringLiteral("Sales/pa/ss");
    // A delete that matches no row does not fail the delta: the call still returns true and the
    // insert after it is kept.
    EXPECT_TRUE(module.ApplyUpdateDelta(sales,
                                        deltaBytes(goodsFields, {{RowState::Deleted, {9, "gone", 1.0}},
                                                                 {RowState::Inserted, {3, "salt", 1.5}}}),
                                        "goods", "id", "u", "pc"));
    EXPECT_EQ(this->sales("select name from goods where id = 3").toString(), "salt");
    const QString log = QString::fromUtf8(operLog());
    // The unmatched delete is logged only as a warning.
    EXPECT_TRUE(log.contains("Delete from goods where id='9'\r\n-- warning: no row of goods has id = '9'"))
        << log.toStdString();
}
