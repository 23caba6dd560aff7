// Delta rows to statements: the statement texts per row kind and field kind, and the order and result
// rules of applying a delta and a master-detail pair (against a recording runner).
#include "dataserver/DeltaSql.h"
#include "foundation/data/DataPacketError.h"

#include "foundation/core/Variant.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>

using namespace nv;
using namespace nv::dataserver;

namespace {

// Builds a packet field from a name, type and flags; the third member is always 0 here, and flags
// default to 0, a plain field.
PacketField f(const char* name, FieldType type, quint32 flags = 0)
{
    return PacketField{QString::fromUtf8(name), type, 0, flags};
}

// In a Modified row an empty cell means the field was not assigned and is left out of the
// statement, while a null cell sets it to NULL; an inserted null is left out of the column list.
const QVariant E = VarEmpty();
const QVariant N = VarNull();

// T(ID Integer, Name String, Qty Integer)
QList<PacketField> itemFields()
{
    return {f("ID", FieldType::Integer), f("Name", FieldType::String), f("Qty", FieldType::Integer)};
}

// Runs BuildDeltaSql on each row in turn and keeps only the non-empty statements, so rows that
// yield nothing (Original rows, Modified rows with nothing assigned) do not appear; table T, key
// ID and the SqlServer engine are the defaults.
QStringList statementsOf(const DataPacket& delta, const QString& table = "T", const QString& key = "ID",
                         DbEngine engine = DbEngine::SqlServer)
{
    QStringList out;
    // Declared once and passed to every row's call, so whatever one row leaves in them is still
    // there for the next row.
    QString assignments, keyText, statement;
    for (int row = 0; row < delta.rowCount(); ++row) {
        BuildDeltaSql(delta, row, assignments, keyText, table, key, statement, engine);
        if (!statement.isEmpty())
            out << statement;
    }
    return out;
}

// One row of a test delta: its state and its cells in field order.
struct Row
{
    RowState state;
    QVariantList cells;
};

// Passing true gives the packet row states, which is what makes it a delta; without it
// deltaFromVariant refuses the bytes as "without row states".
DataPacket delta(const QList<PacketField>& fields, const QList<Row>& rows)
{
    DataPacket p(fields, true);
    for (const Row& r : rows)
        p.addRow(r.state, r.cells);
    return p;
}

} // namespace

// Statements are compared as exact text, including the leading space of updates and inserts and
// the unspaced "ID='7'" of deletes.
TEST(BuildDeltaSql, StatementPerRowKind)
{
    const auto O = RowState::Original, M = RowState::Modified, I = RowState::Inserted, D = RowState::Deleted;
    // Blob, calculated, lookup and read-only columns must never be written, while the memo column
    // is written and quoted like a string.
    const QList<PacketField> withKinds = {f("ID", FieldType::Integer),
                                          f("Pic", FieldType::Blob),
                                          f("Note", FieldType::Memo),
                                          f("Calc", FieldType::String, PacketField::Calculated),
                                          f("Look", FieldType::String, PacketField::Lookup),
                                          f("RO", FieldType::String, PacketField::ReadOnly)};
    // ID is a String field here, so the key is quoted as 'a'; the other fields cover each number
    // kind and the Boolean and Date kinds.
    const QList<PacketField> numbers = {f("ID", FieldType::String),  f("F", FieldType::Float),
                                        f("C", FieldType::Currency), f("B", FieldType::BCD),
                                        f("S", FieldType::Smallint), f("L", FieldType::Largeint),
                                        f("Ok", FieldType::Boolean), f("Day", FieldType::Date)};
    // In the 15-digit case 0.1 + 0.2, which is 0.30000000000000004 in binary, must print as 0.3,
    // and 1234567890123456789 as 1.23456789012346e+18; BCD text "-12.3400" must be written as
    // -12.34, and a Largeint must be quoted.
    const struct
    {
        const char* name;
        QList<PacketField> fields;
        QList<Row> rows;
        QStringList expected;
    } cases[] = {
        {"changed record",
         itemFields(),
         {{O, {7, "old", 1}}, {M, {E, "abc", 5}}},
         {" update T set Name = 'abc',Qty = 5 where ID = '7'"}},
        {"deleted record", itemFields(), {{D, {7, "abc", 5}}}, {"Delete T where ID='7'"}},
        {"inserted record, null left out",
         itemFields(),
         {{I, {8, "x", N}}},
         {" Insert into T(ID,Name) values(8,'x')"}},
        {"nothing assigned", itemFields(), {{O, {7, "a", 1}}, {M, {E, E, E}}}, {}},
        {"field changed to NULL",
         itemFields(),
         {{O, {7, "a", 1}}, {M, {E, N, E}}},
         {" update T set Name = NULL where ID = '7'"}},
        {"key changed: old key in where",
         itemFields(),
         {{O, {7, "a", 1}}, {M, {9, E, E}}},
         {" update T set ID = 9 where ID = '7'"}},
        {"key text trimmed and quoted",
         {f("ID", FieldType::String), f("Name", FieldType::String)},
         {{O, {" k1 ", "a"}}, {M, {E, "O'Neil "}}, {D, {"O'Neil", "a"}}},
         {" update T set Name = 'O''Neil' where ID = 'k1'", "Delete T where ID='O''Neil'"}},
        {"blob, calculated, lookup and read-only fields never written; memo quoted",
         withKinds,
         {{I, {1, QByteArray("\x01\x02"), "long text", "c", "l", "r"}},
          {O, {1, E, E, E, E, E}},
          {M, {E, QByteArray("x"), "memo", "c2", "l2", "r2"}}},
         {" Insert into T(ID,Note) values(1,'long text')", " update T set Note = 'memo' where ID = '1'"}},
        {"numbers unquoted with a point, others literal",
         numbers,
         {{I,
           {"a", 12.5, QVariant::fromValue(Currency::fromDouble(3.25)), "-12.3400", 7, 123456789012LL, true,
            QDate(2005, 1, 1)}}},
         {" Insert into T(ID,F,C,B,S,L,Ok,Day) "
          "values('a',12.5,3.25,-12.34,7,'123456789012',1,'2005-01-01')"}},
        {"15 significant digits",
         {f("ID", FieldType::Integer), f("F", FieldType::Float)},
         {{I, {1, 1234567890123456789.0}}, {I, {2, 0.1 + 0.2}}},
         {" Insert into T(ID,F) values(1,1.23456789012346e+18)", " Insert into T(ID,F) values(2,0.3)"}},
        {"original rows alone give nothing", itemFields(), {{O, {7, "a", 1}}}, {}},
    };
    // The case name goes both into the trace and into the failure message, so any failing case is
    // named.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statementsOf(delta(c.fields, c.rows)), c.expected) << c.name;
    }
}

// Where clauses render the key's value by its field type: date-times as text, Booleans quoted as
// '1' in an update but bare 0 in a delete, and the Sqlite engine writes "Delete from".
TEST(BuildDeltaSql, KeysAreWrittenAsValues)
{
    const auto O = RowState::Original, M = RowState::Modified, D = RowState::Deleted;
    // The 250 ms part must not reach the statement; the expected key text is '2005-01-01
    // 13:05:09'.
    const QDateTime when(QDate(2005, 1, 1), QTime(13, 5, 9, 250));
    const QList<PacketField> byTime = {f("At", FieldType::DateTime), f("Qty", FieldType::Integer)};
    const QList<PacketField> byFlag = {f("Ok", FieldType::Boolean), f("Qty", FieldType::Integer)};
    const struct
    {
        const char* name;
        QList<PacketField> fields;
        QList<Row> rows;
        DbEngine engine;
        QStringList expected;
    } cases[] = {
        {"date-time key of a change",
         byTime,
         {{O, {when, 1}}, {M, {E, 2}}},
         DbEngine::SqlServer,
         {" update T set Qty = 2 where At = '2005-01-01 13:05:09'"}},
        {"date-time key of a delete",
         byTime,
         {{D, {when, 1}}},
         DbEngine::SqlServer,
         {"Delete T where At='2005-01-01 13:05:09'"}},
        {"Boolean key of a change",
         byFlag,
         {{O, {true, 1}}, {M, {E, 2}}},
         DbEngine::SqlServer,
         {" update T set Qty = 2 where Ok = '1'"}},
        {"Boolean key of a delete", byFlag, {{D, {false, 1}}}, DbEngine::SqlServer, {"Delete T where Ok=0"}},
        {"delete on the embedded engine",
         itemFields(),
         {{D, {7, "abc", 5}}},
         DbEngine::Sqlite,
         {"Delete from T where ID='7'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's key is its first field.
        const QString key = c.fields.first().name;
        EXPECT_EQ(statementsOf(delta(c.fields, c.rows), "T", key, c.engine), c.expected);
    }
}

// Under a German default locale the decimal separator is a comma, yet the statement must still
// read 2.5.
TEST(BuildDeltaSql, NumbersIgnoreTheLocale)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const DataPacket d =
        delta({f("ID", FieldType::Integer), f("F", FieldType::Float)}, {{RowState::Inserted, {1, 2.5}}});
    // The statements are taken while the German locale is in force, and the previous default is
    // restored before the check runs.
    const QStringList got = statementsOf(d);
    QLocale::setDefault(previous);
    EXPECT_EQ(got, QStringList{" Insert into T(ID,F) values(1,2.5)"});
}

// Each refusal is a std::invalid_argument: a table name with a semicolon, a key with "--", a key
// that is not a field, a field name holding "=" and ";", and non-numeric text in an Integer field.
TEST(BuildDeltaSql, RefusesBadNamesAndNonNumbers)
{
    const DataPacket ok = delta(itemFields(), {{RowState::Inserted, {1, "a", 2}}});
    EXPECT_THROW(statementsOf(ok, "T;drop table T"), std::invalid_argument);
    EXPECT_THROW(statementsOf(ok, "T", "ID--"), std::invalid_argument);
    // The unknown key is tried on a deleted row, whose statement needs the key's value for its
    // where clause.
    const DataPacket deleted = delta(itemFields(), {{RowState::Deleted, {1, "a", 2}}});
    EXPECT_THROW(statementsOf(deleted, "T", "NoSuchKey"), std::invalid_argument);
    const DataPacket badField =
        delta({f("ID", FieldType::Integer), f("a=1;x", FieldType::String)}, {{RowState::Inserted, {1, "a"}}});
    EXPECT_THROW(statementsOf(badField), std::invalid_argument);
    const DataPacket notANumber = delta(itemFields(), {{RowState::Inserted, {1, "a", "five"}}});
    EXPECT_THROW(statementsOf(notANumber), std::invalid_argument);
}

namespace {

// Records each statement's SQL in the order it is run, and fails the one containing failOn.
struct Recorder
{
    QStringList ran;
    QString failOn;
    StatementRunner runner()
    {
        return [this](const DeltaStatement& s) {
            ran << s.sql;
            // QString::contains of an empty string is true, so without the isEmpty test an empty
            // failOn would fail every statement.
            return !s.sql.contains(failOn) || failOn.isEmpty();
        };
    }
};

} // namespace

// An empty delta, or one that yields no statement, gives False; all four rows of "all run" give
// three statements because the Original row gives none; a failure stops the run, and the failing
// statement counts as run.
TEST(RunDeltaStatements, ResultRules)
{
    const auto O = RowState::Original, M = RowState::Modified, I = RowState::Inserted, D = RowState::Deleted;
    const struct
    {
        const char* name;
        QList<Row> rows;
        QString failOn;
        bool result;
        int ran;
    } cases[] = {
        {"empty delta", {}, "", false, 0},
        {"only null changes", {{O, {7, "a", 1}}, {M, {E, E, E}}}, "", false, 0},
        {"all run", {{I, {1, "a", 1}}, {D, {2, "b", 2}}, {O, {3, "c", 3}}, {M, {E, "d", E}}}, "", true, 3},
        {"failure stops", {{I, {1, "a", 1}}, {D, {2, "b", 2}}, {I, {3, "c", 3}}}, "Delete", false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.failOn = c.failOn;
        EXPECT_EQ(runDeltaStatements(delta(itemFields(), c.rows), "T", "ID", r.runner()), c.result) << c.name;
        EXPECT_EQ(r.ran.size(), c.ran) << c.name;
    }
}

// The runner is called once per statement and told its kind (compared as an integer: the insert,
// update and delete give 3, 2 and 4), the table trimmed of spaces, the key field and the key text,
// which is empty for an insert.
TEST(RunDeltaStatements, TheRunnerLearnsKindTableAndKey)
{
    const auto O = RowState::Original, M = RowState::Modified, I = RowState::Inserted, D = RowState::Deleted;
    QStringList seen;
    const StatementRunner runner = [&](const DeltaStatement& s) {
        seen << QStringLiteral("%1 %2.%3 %4").arg(int(s.kind)).arg(s.table, s.keyField, s.keyText);
        return true;
    };
    EXPECT_TRUE(runDeltaStatements(
        delta(itemFields(), {{I, {1, "a", 1}}, {O, {7, "b", 2}}, {M, {E, "c", E}}, {D, {9, "d", 3}}}), " T ",
        "ID", runner, DbEngine::Sqlite));
    EXPECT_EQ(seen, (QStringList{"3 T.ID ", "2 T.ID '7'", "4 T.ID '9'"}));
}

// Master statements run before the detail's; a master with no statement still lets the details run
// but gives False, as does a detail with no rows or whose last row yields nothing; a failing
// master runs no detail, and a failing detail stops the ones after it.
TEST(RunMasterDetailStatements, ResultRules)
{
    const auto O = RowState::Original, M = RowState::Modified, I = RowState::Inserted, D = RowState::Deleted;
    const QList<PacketField> master = {f("No", FieldType::String), f("Total", FieldType::Float)};
    const QList<PacketField> detail = {f("Line", FieldType::Integer), f("No", FieldType::String),
                                       f("Qty", FieldType::Integer)};
    const struct
    {
        const char* name;
        QList<Row> masterRows, detailRows;
        QString failOn;
        bool result;
        QStringList ran;
    } cases[] = {
        {"inserted master and lines",
         {{I, {"A1", 10.0}}},
         {{I, {1, "A1", 2}}, {I, {2, "A1", 3}}},
         "",
         true,
         {" Insert into M(No,Total) values('A1',10)", " Insert into D(Line,No,Qty) values(1,'A1',2)",
          " Insert into D(Line,No,Qty) values(2,'A1',3)"}},
        {"changed master record is applied",
         {{O, {"A1", 10.0}}, {M, {E, 12.0}}},
         {{D, {1, "A1", 2}}},
         "",
         true,
         {" update M set Total = 12 where No = 'A1'", "Delete D where Line='1'"}},
        {"master without a statement: details run, result False",
         {{O, {"A1", 10.0}}, {M, {E, E}}},
         {{I, {3, "A1", 1}}},
         "",
         false,
         {" Insert into D(Line,No,Qty) values(3,'A1',1)"}},
        {"detail without rows",
         {{I, {"A1", 1.0}}},
         {},
         "",
         false,
         {" Insert into M(No,Total) values('A1',1)"}},
        {"last detail row gives no statement",
         {{I, {"A1", 1.0}}},
         {{I, {1, "A1", 2}}, {O, {2, "A1", 3}}},
         "",
         false,
         {" Insert into M(No,Total) values('A1',1)", " Insert into D(Line,No,Qty) values(1,'A1',2)"}},
        {"failing master stops before the details",
         {{I, {"A1", 1.0}}},
         {{I, {1, "A1", 2}}},
         "Insert into M",
         false,
         {" Insert into M(No,Total) values('A1',1)"}},
        {"failing detail stops",
         {{I, {"A1", 1.0}}},
         {{I, {1, "A1", 2}}, {I, {2, "A1", 3}}, {I, {3, "A1", 4}}},
         "values(2,",
         false,
         {" Insert into M(No,Total) values('A1',1)", " Insert into D(Line,No,Qty) values(1,'A1',2)",
          " Insert into D(Line,No,Qty) values(2,'A1',3)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.failOn = c.failOn;
        EXPECT_EQ(runMasterDetailStatements(delta(master, c.masterRows), "M", "No",
                                            delta(detail, c.detailRows), "D", "Line", r.runner()),
                  c.result)
            << c.name;
        EXPECT_EQ(r.ran, c.ran) << c.name;
    }
}

// Null and Empty both count as no delta; a delta's bytes decode back into a packet equal to the
// one encoded.
TEST(DeltaFromVariant, AcceptsOnlyDeltaBytes)
{
    EXPECT_TRUE(deltaIsNull(VarNull()));
    EXPECT_TRUE(deltaIsNull(VarEmpty()));
    const DataPacket d = delta(itemFields(), {{RowState::Inserted, {1, "a", 2}}});
    // One budget serves every decode in this test.
    DecodeBudget budget;
    EXPECT_EQ(deltaFromVariant(d.toBytes(), "Delta", budget), d);
    // Each refusal names the parameter and what was wrong with it.
    const auto refusal = [&budget](const QVariant& value) -> std::string {
        try {
            deltaFromVariant(value, "Mdelta", budget);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "accepted";
    };
    EXPECT_EQ(refusal(VarNull()), "Mdelta is Null");
    EXPECT_EQ(refusal(QVariant(42)), "Mdelta is not a data packet (a int)");
    EXPECT_EQ(refusal(DataPacket(itemFields()).toBytes()),
              "Mdelta is a data packet without row states, not a delta");
    // Bytes that are no packet at all are a damaged packet, reported as such.
    EXPECT_THROW(deltaFromVariant(QByteArray("garbage"), "Delta", budget), DataPacketError);
}
