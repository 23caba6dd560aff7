// The sort order of the in-memory dataset: applying it, keeping it row by row through random
// inserts, edits and deletes (with and without a filter), nulls first both ways, ties by the
// hidden record number.
#include "MemDataTestSupport.h"

#include "foundation/core/Variant.h"
#include "memdata/TextCollator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>

namespace nv {
namespace {

// A visible row, reduced to its key and its RecId. The check compares only recIds, so two keys of
// different variant types cannot fail it.
struct Row
{
    QVariant key; // Null or the sorted field's value
    int recId;
    friend bool operator==(const Row& a, const Row& b) { return a.recId == b.recId && a.key == b.key; }
};

// The visible rows, first to last.
std::vector<Row> visibleRows(TMemData& data, const QString& keyField)
{
    std::vector<Row> rows;
    data.First();
    while (!data.Eof()) {
        TField* field = data.FieldByName(keyField);
        rows.push_back(
            {field->IsNull() ? VarNull() : field->Value(), data.FieldByName("RecId")->AsInteger()});
        data.Next();
    }
    return rows;
}

// The expected order, independent of the dataset: nulls first, then the values (reversed when
// descending), then the record numbers.
void referenceSort(std::vector<Row>& rows, bool descending, bool ignoreCase)
{
    // stable_sort with a three-step comparison. Nulls come first before any reversal, so they lead
    // in both directions, and the recId tie-break is never reversed. Example in descending order:
    // 5 (rec 1), null (rec 2), 5 (rec 3), 3 (rec 4) gives null(2), 5(1), 5(3), 3(4).
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        const bool aNull = VarIsNull(a.key), bNull = VarIsNull(b.key);
        if (aNull != bNull)
            return aNull;
        if (!aNull) {
            int d = 0;
            // Texts use TextCollator with the same case flag. Every other key is compared as a
            // 64-bit integer, which fits the integer field N.
            if (a.key.metaType().id() == QMetaType::QString)
                d = TextCollator::Compare(a.key.toString(), b.key.toString(), ignoreCase);
            else
                d = a.key.toLongLong() < b.key.toLongLong()
                        ? -1
                        : (a.key.toLongLong() > b.key.toLongLong() ? 1 : 0);
            if (descending)
                d = -d;
            if (d != 0)
                return d < 0;
        }
        return a.recId < b.recId;
    });
}

// N and S are the fields to sort on. B holds the value the filtered cases test for evenness.
std::unique_ptr<TMemData> makeDataSet()
{
    auto data = std::make_unique<TMemData>();
    data->AddField("N", ftInteger);
    data->AddField("S", ftString, 12);
    data->AddField("B", ftInteger);
    data->Open();
    return data;
}

struct SortCase
{
    const char* name;
    const char* field;
    TMemSortOptions options;
    bool filtered;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const SortCase& c, std::ostream* os)
{
    *os << c.name;
}

class RandomEditing : public ::testing::TestWithParam<SortCase>
{
};

// Thousands of random inserts, edits and deletes keep the rows in the order a full sort gives,
// and a full sort afterwards agrees with the same independent reference.
TEST_P(RandomEditing, KeepsTheOrderAFullSortGives)
{
    const SortCase c = GetParam();
    const bool descending = (c.options & soDesc) != 0;
    const bool ignoreCase = (c.options & soCaseInsensitive) != 0;
    auto data = makeDataSet();
    data->SetSortOptions(c.options);
    data->SetSortedField(c.field);
    if (c.filtered) {
        data->SetOnFilterRecord(
            [](TDataSet& ds, bool& accept) { accept = ds.FieldByName("B")->AsInteger() % 2 == 0; });
        data->SetFiltered(true);
    }
    // A fixed seed makes the 3000 steps the same on every run.
    std::mt19937 random(20240611);
    const QStringList texts = {"a",           "A", "b", "B", "ab", "Ab", "aB", "abc", "", "\xE5\x8C\x97",
                               "\xE4\xB8\x8A"};
    // One value in eight is null. S takes one of the texts, and any other field an integer from
    // -20 to 19 (random() % 40 minus 20).
    auto randomValue = [&](const QString& field) -> QVariant {
        if (random() % 8 == 0)
            return VarNull();
        if (field == "S")
            return QString::fromUtf8(texts[int(random() % texts.size())].toLatin1());
        return int(random() % 40) - 20;
    };
    // The model: every row's sorted value and filter value by record number.
    std::map<int, std::pair<QVariant, int>> model;
    // Builds the expected visible rows from the model, dropping odd B values when filtered. It
    // sorts them with the reference sort and compares recIds position by position, and RecordCount
    // too.
    auto check = [&] {
        std::vector<Row> expected;
        for (const auto& [recId, values] : model)
            if (!c.filtered || values.second % 2 == 0)
                expected.push_back({values.first, recId});
        referenceSort(expected, descending, ignoreCase);
        const std::vector<Row> seen = visibleRows(*data, c.field);
        ASSERT_EQ(seen.size(), expected.size());
        for (size_t i = 0; i < seen.size(); ++i)
            ASSERT_EQ(seen[i].recId, expected[i].recId) << "at " << i;
        ASSERT_EQ(data->RecordCount(), int(expected.size()));
    };
    // Operations 0 to 3 insert (40%), 4 to 7 edit (40%) and 8 to 9 delete (20%). With no visible
    // row the step always inserts, because the other operations need a RecNo in 1..visible.
    for (int step = 0; step < 3000; ++step) {
        const int visible = data->RecordCount();
        const int op = int(random() % 10);
        if (op < 4 || visible == 0) {
            // Half the inserts go before a random row and the rest append. Under a sort order the
            // position of the insert must not decide where the row ends up.
            if (visible > 0 && random() % 2 == 0) {
                data->SetRecNo(1 + int(random() % visible));
                data->Insert();
            } else {
                data->Append();
            }
            const QVariant key = randomValue(c.field), b = int(random() % 5);
            data->FieldByName(c.field)->SetValue(key);
            data->FieldByName("B")->SetValue(b);
            // RecId is read before Post. Once posted, the row may move under the sort or be hidden
            // by the filter, so the current row afterwards need not be this one.
            const int recId = data->FieldByName("RecId")->AsInteger();
            data->Post();
            model[recId] = {key, b.toInt()};
        } else if (op < 8) {
            data->SetRecNo(1 + int(random() % visible));
            const int recId = data->FieldByName("RecId")->AsInteger();
            data->Edit();
            // The sorted value changes two times in three and B one time in three, so some posts
            // change neither field.
            auto& values = model[recId];
            if (random() % 3 != 0) {
                values.first = randomValue(c.field);
                data->FieldByName(c.field)->SetValue(values.first);
            }
            if (random() % 3 == 0) {
                values.second = int(random() % 5);
                data->FieldByName("B")->SetValue(values.second);
            }
            data->Post();
        } else {
            data->SetRecNo(1 + int(random() % visible));
            // The row is taken out of the model before Delete, while it is still the current row.
            model.erase(data->FieldByName("RecId")->AsInteger());
            data->Delete();
        }
        // Every 50th step, step 0 included, walks the whole dataset and compares it with the
        // model.
        if (step % 50 == 0) {
            ASSERT_NO_FATAL_FAILURE(check()) << "after step " << step;
        }
    }
    ASSERT_NO_FATAL_FAILURE(check());
    // A full sort from scratch gives the same order.
    data->SetSortedField("");
    data->SetSortedField(c.field);
    ASSERT_NO_FATAL_FAILURE(check());
}

// The lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    MemDataSort, RandomEditing,
    ::testing::Values(SortCase{"IntegerAscending", "N", 0, false},
                      SortCase{"IntegerDescending", "N", soDesc, false},
                      SortCase{"IntegerAscendingFiltered", "N", 0, true},
                      SortCase{"IntegerDescendingFiltered", "N", soDesc, true},
                      SortCase{"TextAscending", "S", 0, false},
                      SortCase{"TextDescendingCaseInsensitive", "S", soDesc | soCaseInsensitive, false},
                      SortCase{"TextCaseInsensitiveFiltered", "S", soCaseInsensitive, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemDataSort, NullsFirstInBothDirectionsAndTextsInLocaleOrder)
{
    auto data = makeDataSet();
    for (const QVariant& v : {QVariant("b"), VarNull(), QVariant("A"), QVariant("a")})
        test::appendRow(*data, {1, v});
    data->SetSortedField("S");
    // In locale order lower case comes before upper case.
    EXPECT_EQ(test::columnTexts(*data, "S"), QStringList({"<null>", "a", "A", "b"}));
    data->SetSortOptions(soDesc);
    // Descending reverses the texts, but the null stays first.
    EXPECT_EQ(test::columnTexts(*data, "S"), QStringList({"<null>", "b", "A", "a"}));
    data->SetSortOptions(soDesc | soCaseInsensitive);
    // a and A are equal now: record numbers decide (A was stored before a).
    EXPECT_EQ(test::columnTexts(*data, "S"), QStringList({"<null>", "b", "A", "a"}));
    // Ties keep record order in both directions, so A (record 3) stays before a (record 4).
    data->SetSortOptions(soCaseInsensitive);
    EXPECT_EQ(test::columnTexts(*data, "S"), QStringList({"<null>", "A", "a", "b"}));
}

TEST(MemDataSort, EachFieldTypeSortsByItsValue)
{
    struct TypeCase
    {
        const char* name;
        TFieldType type;
        int size;
        QVariantList ascending; // distinct values, smallest first
    };
    const QDate day(2024, 3, 1);
    const TypeCase cases[] = {
        {"Smallint", ftSmallint, 0, {-300, -1, 2, 300}},
        {"Word", ftWord, 0, {0, 1, 40000, 65535}},
        {"Largeint", ftLargeint, 0, {qint64(-1) << 40, -1, 5, qint64(1) << 40}},
        {"Float", ftFloat, 0, {-1e10, -0.5, 0.25, 3.0}},
        {"Currency", ftCurrency, 0, {-2.5, 0.0, 0.0001, 100.0}},
        {"BCD",
         ftBCD,
         0,
         {QVariant::fromValue(Currency{-15000}), QVariant::fromValue(Currency{1}),
          QVariant::fromValue(Currency{20000}), QVariant::fromValue(Currency{1000000})}},
        {"Boolean", ftBoolean, 0, {false, true}},
        {"Date", ftDate, 0, {QDate(1899, 12, 30), day, day.addDays(1), QDate(2100, 1, 1)}},
        {"Time", ftTime, 0, {QTime(0, 0), QTime(0, 0, 1), QTime(12, 30), QTime(23, 59, 59)}},
        {"DateTime",
         ftDateTime,
         0,
         {QDateTime(day, QTime(23, 0)), QDateTime(day.addDays(1), QTime(0, 0)),
          QDateTime(day.addDays(1), QTime(0, 0, 0, 1))}},
        // The locale puts Chinese (by pinyin) before Latin letters.
        {"WideString", ftWideString, 10, {"\u5317\u4eac", "\u4e0a\u6d77", "alpha", "Beta"}},
        {"Guid",
         ftGuid,
         38,
         {"{00000000-0000-0000-0000-00000000000A}", "{10000000-0000-0000-0000-000000000000}"}},
    };
    for (const TypeCase& c : cases) {
        auto data = std::make_unique<TMemData>();
        data->AddField("V", c.type, c.size);
        data->Open();
        QVariantList values = c.ascending;
        // Values are stored largest first, against the order the sort must produce, and the null
        // is stored last.
        for (qsizetype i = values.size() - 1; i >= 0; --i)
            test::appendRow(*data, {values[i]});
        test::appendRow(*data, {VarNull()});
        data->SetSortedField("V");
        QStringList expected = {"<null>"};
        for (const QVariant& v : values) {
            // Locate moves to the row holding v, so the expected text comes from the field's own
            // formatting rather than being written out by hand.
            data->Locate("V", v, 0);
            expected << data->FieldByName("V")->AsString();
        }
        EXPECT_EQ(test::columnTexts(*data, "V"), expected) << c.name;
        data->SetSortOptions(soDesc);
        // The non-null part is reversed, and the null is put back in front.
        QStringList descending = expected.mid(1);
        std::reverse(descending.begin(), descending.end());
        descending.prepend("<null>");
        EXPECT_EQ(test::columnTexts(*data, "V"), descending) << c.name;
    }
}

TEST(MemDataSort, EqualValuesStayInRecordOrderBothWays)
{
    auto data = makeDataSet();
    for (int n : {5, 3, 5, 3, 5})
        test::appendRow(*data, {n});
    // Five is the largest value in both directions, and its records 1, 3 and 5 must stay in that
    // order both times: soDesc does not reverse ties.
    for (TMemSortOptions options : {TMemSortOptions(0), TMemSortOptions(soDesc)}) {
        data->SetSortOptions(options);
        data->SetSortedField("N");
        std::vector<int> fives;
        for (const Row& r : visibleRows(*data, "N"))
            if (r.key.toInt() == 5)
                fives.push_back(r.recId);
        EXPECT_EQ(fives, (std::vector<int>{1, 3, 5})) << int(options);
    }
}

TEST(MemDataSort, PostingOnlyAnotherFieldLeavesTheRowInPlace)
{
    auto data = makeDataSet();
    for (int n : {1, 2, 3})
        test::appendRow(*data, {n, "x"});
    data->SetSortedField("N");
    data->SetRecNo(2);
    data->Edit();
    data->FieldByName("S")->SetValue("changed");
    // Only S changed, so the row keeps its place as record number 2.
    data->Post();
    EXPECT_EQ(data->RecNo(), 2);
    EXPECT_EQ(test::columnTexts(*data, "S"), QStringList({"x", "changed", "x"}));
}

TEST(MemDataSort, ChangingTheOrderWhileEditingPostsTheEditIntoItsOwnRow)
{
    auto data = makeDataSet();
    for (int n : {1, 2, 3})
        test::appendRow(*data, {n, QString("row%1").arg(n)});
    data->SetSortedField("N");
    data->SetRecNo(1);
    data->Edit();
    data->FieldByName("S")->SetValue("edited");
    // Changing the sort options during Edit posts the pending edit first, as the dsBrowse state
    // shows. The edited row, N = 1, then sorts last in descending order.
    data->SetSortOptions(soDesc);
    EXPECT_EQ(data->State(), dsBrowse);
    EXPECT_EQ(test::columnTexts(*data, "S"), QStringList({"row3", "row2", "edited"}));
}

TEST(MemDataSort, SortedFieldNamingNoFieldOrABlobLeavesStorageOrder)
{
    auto data = makeDataSet();
    data->Close();
    data->AddField("Notes", ftMemo);
    data->Open();
    for (int n : {3, 1, 2})
        test::appendRow(*data, {n});
    for (const char* name : {"Missing", "Notes"}) {
        data->SetSortedField(name);
        // A name that matches no field, or one that names a memo field, leaves no sorted field and
        // no error, and storage order stays as it was.
        EXPECT_EQ(data->sortedFieldRef(), nullptr) << name;
        EXPECT_EQ(test::columnTexts(*data, "N"), QStringList({"3", "1", "2"})) << name;
    }
}

} // namespace
} // namespace nv
