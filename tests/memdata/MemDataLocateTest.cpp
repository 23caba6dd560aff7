// Locate, Lookup and LocateRecNo of the in-memory dataset: whole and partial keys, letter case,
// several key fields, through the sort order, through an index item and by scanning.
#include "MemDataTestSupport.h"

#include "foundation/core/Variant.h"
#include "memdata/TMemIndex.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

// Code, Name, Qty; record numbers 1..6 in this order.
std::unique_ptr<TMemData> goods()
{
    // Notes (a memo) and Stamp (a timestamp) take no values here; they exist so
    // RefusesUnknownAndUnorderedKeyFields has fields of types that Locate refuses.
    auto data = std::make_unique<TMemData>();
    data->AddField("Code", ftString, 10);
    data->AddField("Name", ftString, 20);
    data->AddField("Qty", ftInteger);
    data->AddField("Notes", ftMemo);
    data->AddField("Stamp", ftTimeStamp);
    data->Open();
    // Each row gives only Code, Name and Qty. Row 4 has a null Code and a null Qty, and row 5 has
    // an empty Name; the null-key and empty-prefix cases depend on these rows.
    const QVariantList rows[] = {
        {"A01", "apple", 5}, {"a02", "Apple pie", 7}, {"B01", "banana", 5}, {VarNull(), "cherry", VarNull()},
        {"b01", "", 9},      {"x", "x", 1},
    };
    for (const QVariantList& row : rows)
        test::appendRow(*data, row);
    return data;
}

// The four ways a search can go. SortedOtherCase sorts on the key field with the letter-case
// option opposite to the search's, so the order and the search disagree on case.
enum class Path
{
    Scan,
    Index,
    Sorted,
    SortedOtherCase
};

// Gives the path's name for failure messages; the final return is reached only for a value outside
// the enum.
const char* pathName(Path p)
{
    switch (p) {
    case Path::Scan:
        return "scan";
    case Path::Index:
        return "index item";
    case Path::Sorted:
        return "sort order";
    case Path::SortedOtherCase:
        return "sort order in the other letter case";
    }
    return "";
}

// Arranges the dataset so that a search on field goes the given way.
void arrange(TMemData& data, Path path, const QString& field, bool ignoreCase)
{
    // The sort option that matches the search's case handling: soCaseInsensitive when the search
    // ignores case, otherwise 0.
    const TMemSortOptions sameCase = ignoreCase ? soCaseInsensitive : 0;
    switch (path) {
    case Path::Scan:
        break;
    // Adds an index item on the first key field, with the same case handling as the search.
    case Path::Index: {
        TMemIndex* index = data.Indexes().Add();
        index->SetFieldName(field);
        index->SetSortOptions(sameCase);
        break;
    }
    case Path::Sorted:
        data.SetSortOptions(sameCase);
        data.SetSortedField(field);
        break;
    // Flips the case option, so a case-insensitive search runs over a case-sensitive order and the
    // reverse.
    case Path::SortedOtherCase:
        data.SetSortOptions(ignoreCase ? 0 : soCaseInsensitive);
        data.SetSortedField(field);
        break;
    }
}

// One search, checked over every path that its anyOrder flag allows.
struct LocateCase
{
    const char* keyFields;
    QVariant key;
    TLocateOptions options;
    int recId;     // the row found, -1 for none
    // Cases marked false are skipped on the two sorted paths. For example, for "Code" = "b01"
    // ignoring case, a scan in storage order reaches B01 (row 3) before b01 (row 5). A
    // case-sensitive locale order puts lower case first, so b01 would be met first there.
    bool anyOrder; // the answer is the same whatever order the rows are in
};

TEST(MemDataLocate, FindsTheFirstMatchingRowWhicheverWayItSearches)
{
    // A key longer than the value is no prefix (A01x). Without loPartialKey a prefix is no match
    // (appl). A single non-list key is compared with each key field: row 6 matches "Code;Name" =
    // "x" because both fields hold x, and row 1 fails because its Name is apple.
    const LocateCase cases[] = {
        {"Code", "B01", 0, 3, true},
        {"Code", "b01", 0, 5, true},
        {"code", "A01", 0, 1, true},
        {"Code", "b01", loCaseInsensitive, 3, false},
        {"Code", "a0", loPartialKey, 2, true},
        {"Code", "a0", loPartialKey | loCaseInsensitive, 1, false},
        {"Code", "A01x", loPartialKey, -1, true},
        {"Code", "Z", 0, -1, true},
        {"Code", VarNull(), 0, 4, true},
        {"Code", QVariantList{"x"}, 0, 6, true},
        {"Name", "", loPartialKey, 5, true},
        {"Name", "app", loPartialKey | loCaseInsensitive, 1, false},
        {"Name", "Apple", loPartialKey, 2, true},
        {"Name", "APPLE", loCaseInsensitive, 1, true},
        {"Name", "appl", loCaseInsensitive, -1, true},
        {"Qty", 5, 0, 1, true},
        {"Qty", 7, loPartialKey, 2, true},
        {"Qty", VarNull(), 0, 4, true},
        {"Qty", 6, 0, -1, true},
        {"Qty;Code", QVariantList{5, "B01"}, 0, 3, true},
        {"Qty;Code", QVariantList{5, "b01"}, 0, -1, true},
        {"Qty; Code", QVariantList{9, "B01"}, loCaseInsensitive, 5, true},
        {"Code;Name", "x", 0, 6, true},
        {"Code;Name", "A01", 0, -1, true},
    };
    // A fresh dataset is built for each case, so no index or sort order from an earlier case
    // carries over.
    for (Path path : {Path::Scan, Path::Index, Path::Sorted, Path::SortedOtherCase}) {
        for (const LocateCase& c : cases) {
            if (!c.anyOrder && (path == Path::Sorted || path == Path::SortedOtherCase))
                continue;
            auto data = goods();
            // The first key field is trimmed because of the "Qty; Code" case. That field gets the
            // index item or the sort order.
            const QString first = QString(c.keyFields).split(';').front().trimmed();
            arrange(*data, path, first, c.options & loCaseInsensitive);
            const QString what = QString("%1 = %2 (options %3) by %4")
                                     .arg(c.keyFields, c.key.toString())
                                     .arg(c.options)
                                     .arg(pathName(path));
            const bool found = data->Locate(c.keyFields, c.key, c.options);
            EXPECT_EQ(found, c.recId != -1) << qPrintable(what);
            if (found) {
                EXPECT_EQ(data->FieldByName("RecId")->AsInteger(), c.recId) << qPrintable(what);
            }
            // Lookup and LocateRecNo are only checked where the options are 0, because they take
            // no options. LocateRecNo takes the key first and the field names second, the reverse
            // of Locate.
            if (c.options == 0) {
                const QVariant looked = data->Lookup(c.keyFields, c.key, "RecId");
                // When no row matches, Lookup gives null.
                EXPECT_EQ(c.recId == -1 ? VarIsNull(looked) : looked.toInt() == c.recId, true)
                    << qPrintable(what);
                const int recNo = data->LocateRecNo(c.key, c.keyFields);
                // LocateRecNo must agree with the RecNo that Locate left on the current row.
                EXPECT_EQ(recNo, found ? data->RecNo() : -1) << qPrintable(what);
            }
        }
    }
}

TEST(MemDataLocate, PartialKeyOnTheSortedFieldFindsAPrefixBeforeTheFirstRow)
{
    auto data = goods();
    data->SetSortedField("Name");
    // "Ap" sorts before "apple", the first non-empty name; the prefix is still found.
    ASSERT_TRUE(data->Locate("Name", "Ap", loPartialKey));
    EXPECT_EQ(data->FieldByName("Name")->AsString(), "Apple pie");
    // With a case-insensitive sort, the first row whose name starts with "ap" ignoring case is
    // apple (row 1), ahead of Apple pie.
    data->SetSortOptions(soCaseInsensitive);
    ASSERT_TRUE(data->Locate("Name", "ap", loPartialKey | loCaseInsensitive));
    EXPECT_EQ(data->FieldByName("Name")->AsString(), "apple");
}

TEST(MemDataLocate, RefusesUnknownAndUnorderedKeyFields)
{
    struct ErrorCase
    {
        const char* keyFields;
        QVariant key;
        const char* message;
    };
    // The last case gives a key list shorter than the list of key fields and fails with an index
    // message. The empty field list is reported as a field named ''.
    const ErrorCase cases[] = {
        {"Nope", "x", "Field 'Nope' not found"},
        {"", "x", "Field '' not found"},
        {"Code;Nope", QVariantList{"x", "y"}, "Field 'Nope' not found"},
        {"Notes", "x", "Field 'Notes' is of an unsupported type"},
        {"Stamp", "x", "Field 'Stamp' is of an unsupported type"},
        {"Code;Qty", QVariantList{"A01"}, "Variant or safe array index out of bounds"},
    };
    auto data = goods();
    for (const ErrorCase& c : cases) {
        try {
            data->Locate(c.keyFields, c.key, 0);
            ADD_FAILURE() << c.keyFields << " was accepted";
        } catch (const MemDataError& e) {
            EXPECT_EQ(e.message(), QString(c.message)) << c.keyFields;
        }
    }
}

// On an empty open dataset, all three searches report no match: false, null and -1.
TEST(MemDataLocate, EmptyDataSetFindsNothing)
{
    auto data = std::make_unique<TMemData>();
    data->AddField("Code", ftString, 10);
    data->Open();
    EXPECT_FALSE(data->Locate("Code", "x", 0));
    EXPECT_TRUE(VarIsNull(data->Lookup("Code", "x", "Code")));
    EXPECT_EQ(data->LocateRecNo("x", "Code"), -1);
}

TEST(MemDataLocate, LookupReturnsSeveralFieldsWithoutMovingTheCursor)
{
    auto data = goods();
    data->SetRecNo(4);
    // An unknown result field yields a null in its own slot rather than an error; the other slots
    // still hold the row's values.
    const QVariant values = data->Lookup("Code", "B01", "Name;Nope;Qty");
    ASSERT_EQ(values.metaType().id(), QMetaType::QVariantList);
    const QVariantList list = values.toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toString(), "banana");
    EXPECT_TRUE(VarIsNull(list[1]));
    EXPECT_EQ(list[2].toInt(), 5);
    // Lookup leaves the cursor where SetRecNo put it.
    EXPECT_EQ(data->RecNo(), 4);
    EXPECT_TRUE(VarIsNull(data->Lookup("Code", "A01", "Nope")));
    // The row is found, but its Qty is null, so the result is null.
    EXPECT_TRUE(VarIsNull(data->Lookup("Name", "cherry", "Qty")));
}

TEST(MemDataLocate, FilterShowsEvenRowsAndSearchesSeeOnlyThem)
{
    auto data = goods();
    data->SetOnFilterRecord(
        [](TDataSet& ds, bool& accept) { accept = ds.FieldByName("RecId")->AsInteger() % 2 == 0; });
    data->SetFiltered(true);
    // The filter keeps rows 2, 4 and 6, which are renumbered 1 to 3 in the filtered view.
    EXPECT_EQ(data->RecordCount(), 3);
    QList<int> numbers, ids;
    for (data->First(); !data->Eof(); data->Next()) {
        numbers << data->RecNo();
        ids << data->FieldByName("RecId")->AsInteger();
    }
    EXPECT_EQ(numbers, QList<int>({1, 2, 3}));
    EXPECT_EQ(ids, QList<int>({2, 4, 6}));
    EXPECT_EQ(data->Lookup("Qty", 7, "Code").toString(), "a02");
    EXPECT_TRUE(VarIsNull(data->Lookup("Qty", 5, "Code"))); // rows 1 and 3 are hidden
    ASSERT_TRUE(data->Locate("Code", "x", 0));
    // The RecNo counts only visible rows: row 6 is 3rd in the filtered view.
    EXPECT_EQ(data->RecNo(), 3);
    EXPECT_EQ(data->LocateRecNo("x", "Code"), 3);
    data->SetFiltered(false);
    EXPECT_EQ(data->RecordCount(), 6);
    // Once the filter is off, the same row is numbered 6 again.
    EXPECT_EQ(data->LocateRecNo("x", "Code"), 6);
}

} // namespace
} // namespace nv
