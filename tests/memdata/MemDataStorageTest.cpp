// Column layout, record identity, automatic values, supported types and compact row storage of the
// in-memory dataset.
#include "MemDataTestSupport.h"

#include "memdata/FieldValues.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(MemDataStorage, StatementDataSetLayout)
{
    auto data = test::makeSqlDataSet();
    data->Open();
    // Two columns: the hidden record id, which the dataset has without makeSqlDataSet adding it,
    // and then SQL.
    ASSERT_EQ(data->memFields().Count(), 2);
    EXPECT_EQ(data->memFields().Item(0)->Field(), data->recIdField());
    EXPECT_EQ(data->memFields().Item(0)->slotStart(), 0);
    EXPECT_EQ(data->memFields().Item(0)->DataSize(), 4);
    // The SQL slot starts at 5, one byte past the 4-byte id. Its 8001 bytes are the declared 8000
    // plus one. So 5 + 8001 + 1 gives the 8007-byte row.
    EXPECT_EQ(data->memFields().Item(1)->slotStart(), 5);
    EXPECT_EQ(data->memFields().Item(1)->DataSize(), 8001);
    EXPECT_EQ(data->rowSize(), 8007);
    // The record buffer is 5 bytes longer than the row, and the blob area begins exactly where the
    // buffer ends.
    EXPECT_EQ(data->RecordBufferSize(), 8012);
    EXPECT_EQ(data->blobAreaStart(), 8012);
    EXPECT_FALSE(data->recIdField()->Visible());
    EXPECT_EQ(data->recIdField()->FieldKind(), fkCalculated);
}

TEST(MemDataStorage, WideRowSizesAreNotCutTo16Bits)
{
    TMemData data;
    data.AddField(QStringLiteral("Text"), ftWideString, 40000);
    data.Open();
    // The WideString(40000) row has the same 5 leading bytes and 1 more as the SQL row. Then come
    // 80002 bytes: 40000 characters at two bytes each, plus two. The 80008 total is above 65535,
    // so in 16 bits it would wrap to 14472.
    EXPECT_EQ(data.rowSize(), 5 + 1 + 80002);
    EXPECT_EQ(data.RecordSize(), data.rowSize());
    data.Append();
    // All 40000 characters are written and then read back, so the full row width is really used.
    data.FieldByName(QStringLiteral("Text"))->SetValue(QString(40000, QLatin1Char('w')));
    data.Post();
    EXPECT_EQ(data.FieldByName(QStringLiteral("Text"))->AsString().size(), 40000);
}

TEST(MemDataStorage, UnsupportedFieldTypeKeepsTheDataSetClosed)
{
    TMemData data;
    data.AddField(QStringLiteral("Amount"), ftInteger);
    // ftBytes has no stream type (StreamTypeNumbers shows -1), so Open throws and names this
    // field, even though Amount before it is supported.
    data.AddField(QStringLiteral("Raw"), ftBytes, 8);
    try {
        data.Open();
        FAIL() << "opening should fail";
    } catch (const MemDataError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Unsupported field type: Raw"));
    }
    // The failed Open leaves the dataset inactive, not half open.
    EXPECT_FALSE(data.Active());
}

TEST(MemDataStorage, StreamTypeNumbers)
{
    EXPECT_EQ(StreamTypeOf(ftString), 1);
    EXPECT_EQ(StreamTypeOf(ftAutoInc), 12);
    EXPECT_EQ(StreamTypeOf(ftWideString), 20);
    EXPECT_EQ(StreamTypeOf(ftFMTBcd), 24);
    EXPECT_EQ(StreamTypeOf(ftBytes), -1);
    EXPECT_EQ(StreamTypeOf(ftVariant), -1);
    // Every stream number from 1 to 24 maps to a field type and back to itself. 0 and 25 lie
    // outside that range and give ftUnknown.
    for (int n = 1; n <= 24; ++n)
        EXPECT_EQ(StreamTypeOf(FieldTypeOfStream(n)), n);
    EXPECT_EQ(FieldTypeOfStream(0), ftUnknown);
    EXPECT_EQ(FieldTypeOfStream(25), ftUnknown);
}

TEST(MemDataStorage, RecIdNameInAnyCaseTakesAutomaticValues)
{
    for (const char* name : {"RECID", "recid", "rEcId"}) {
        TMemData data;
        // The built-in record id is removed first, so only the user field named in this case form
        // can take its role. Other is also an integer but does not take that role.
        data.RemoveField(data.recIdField());
        data.AddField(QString::fromLatin1(name), ftInteger);
        data.AddField(QStringLiteral("Other"), ftInteger);
        data.Open();
        EXPECT_TRUE(data.memFields().Item(0)->takesAutoValues()) << name;
        EXPECT_FALSE(data.memFields().Item(1)->takesAutoValues()) << name;
        // Both rows set no values, so the first column is filled automatically with 1 and then 2,
        // which Last reads.
        test::appendRow(data, {});
        test::appendRow(data, {});
        data.Last();
        EXPECT_EQ(data.Fields(0)->AsInteger(), 2) << name;
    }
}

TEST(MemDataStorage, AutoIncValues)
{
    TMemData data;
    TField* id = data.AddField(QStringLiteral("Id"), ftAutoInc);
    data.Open();
    for (int i = 0; i < 3; ++i)
        test::appendRow(data, {QVariant::fromValue(nullptr)});
    // 10 is above the largest id so far, so it is kept, and the next null then gets 11.
    test::appendRow(data, {10});
    test::appendRow(data, {QVariant::fromValue(nullptr)});
    // The replacement is 12, one above the largest id at that point, 11.
    test::appendRow(data, {4}); // not above the largest: replaced outside loading
    data.setLoading(true);
    test::appendRow(data, {5}); // kept while loading
    data.setLoading(false);
    QStringList ids;
    data.First();
    while (!data.Eof()) {
        ids << id->AsString();
        data.Next();
    }
    // Rows stay in append order, so the 5 written while loading comes last, after 12.
    EXPECT_EQ(ids, QStringList({"1", "2", "3", "10", "11", "12", "5"}));
}

TEST(MemDataStorage, CloseAndReopenLeavesItEmpty)
{
    auto data = test::makeSqlDataSet();
    data->Open();
    test::appendRow(*data, {QStringLiteral("select 1")});
    // Close drops the rows, so the next Open starts empty.
    data->Close();
    data->Open();
    EXPECT_EQ(data->RecordCount(), 0);
    EXPECT_TRUE(data->IsEmpty());
    test::appendRow(*data, {QStringLiteral("select 2")});
    // The record id counter restarts too, so the first row after reopening gets 1 again.
    EXPECT_EQ(data->recIdField()->AsInteger(), 1);
}

TEST(MemDataStorage, ShortTextsDoNotTakeTheirDeclaredWidth)
{
    auto data = test::makeSqlDataSet();
    data->Open();
    for (int i = 0; i < 100; ++i)
        test::appendRow(*data, {QStringLiteral("insert into t values (%1)").arg(i)});
    // At the declared 8001 bytes, 100 rows would take over 800000 bytes. The longest text here,
    // "insert into t values (99)", is 25 characters, and storage must stay under 100 bytes per
    // row.
    EXPECT_LT(data->memFields().storedBytes(), 100 * 100);
    EXPECT_EQ(test::columnTexts(*data, QStringLiteral("SQL")).at(42),
              QStringLiteral("insert into t values (42)"));
}

TEST(MemDataStorage, EditingRowsKeepsOtherColumnsAndTexts)
{
    TMemData data;
    data.AddField(QStringLiteral("A"), ftString, 20);
    data.AddField(QStringLiteral("N"), ftLargeint);
    data.AddField(QStringLiteral("W"), ftWideString, 10);
    data.Open();
    // 1 << 40 needs more than 32 bits, so N checks that the full 64-bit value survives.
    test::appendRow(data, {QStringLiteral("short"), qint64(1) << 40, QStringLiteral("宽字符")});
    data.First();
    data.Edit();
    data.FieldByName(QStringLiteral("A"))->SetValue(QStringLiteral("a much longer text"));
    // Post stores a longer A than before, and N and W must keep their values.
    data.Post();
    EXPECT_EQ(data.FieldByName(QStringLiteral("A"))->AsString(), QStringLiteral("a much longer text"));
    EXPECT_EQ(data.FieldByName(QStringLiteral("N"))->AsLargeInt(), qint64(1) << 40);
    EXPECT_EQ(data.FieldByName(QStringLiteral("W"))->AsString(), QStringLiteral("宽字符"));
}

} // namespace
} // namespace nv
