// The sort order and the searches of the in-memory dataset over many rows with few distinct keys,
// stored in an order shuffled with a fixed seed: far more rows than an insertion sort or a short
// merge would handle on its own, and long runs of equal keys whose tie-break (the hidden record
// number) shows. The expected order is the test's own: std::stable_sort over its copy of the rows,
// keys ranked by tables written here, not by the dataset's comparer or collator.
#include "MemDataTestSupport.h"

#include "foundation/core/Variant.h"
#include "memdata/TMemIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace nv {
namespace {

constexpr int kRows = 600;

// Texts and their place in the dataset's order: letters compare first, a lower-case letter before
// the same letter in upper case; ignoring case the two are equal.
struct TextRank
{
    const char* text;
    int rank;
    int rankIgnoringCase;
};
const TextRank kTexts[] = {
    {"a", 1, 1}, {"A", 2, 1}, {"ab", 3, 2}, {"Ab", 4, 2}, {"b", 5, 3}, {"B", 6, 3}, {"bc", 7, 4},
};

struct StoredRow
{
    int recId;  // the dataset's record number: the order the rows were stored in
    bool nullN; // N is Null
    int n;
    int text; // index into kTexts, -1 for Null
    int b;    // the indexed field's value
};

// The rows, in the shuffled order they are stored in.
std::vector<StoredRow> ShuffledRows()
{
    std::vector<StoredRow> rows;
    for (int i = 0; i < kRows; ++i)
        rows.push_back({0, i % 9 == 0, i % 7 - 3, i % 11 == 0 ? -1 : i % int(std::size(kTexts)), i % 13});
    std::mt19937 random(20261213);
    std::shuffle(rows.begin(), rows.end(), random);
    return rows;
}

std::unique_ptr<TMemData> Store(std::vector<StoredRow>& rows, TMemIndex** index)
{
    auto data = std::make_unique<TMemData>();
    data->AddField("N", ftInteger);
    data->AddField("S", ftString, 8);
    data->AddField("B", ftInteger);
    *index = data->Indexes().Add();
    data->Open();
    (*index)->SetFieldName("B");
    for (StoredRow& row : rows) {
        test::appendRow(
            *data, {row.nullN ? VarNull() : QVariant(row.n),
                    row.text < 0 ? VarNull() : QVariant(QString::fromLatin1(kTexts[row.text].text)), row.b});
        row.recId = data->FieldByName("RecId")->AsInteger();
    }
    return data;
}

struct OrderCase
{
    const char* name;
    const char* field;
    TMemSortOptions options;
};

void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

// The sort key of a row under a case: Null first (both ways), then the rank, reversed when
// descending; equal keys keep the order of the record numbers.
std::vector<int> ExpectedRecIds(std::vector<StoredRow> rows, const OrderCase& c)
{
    const bool text = QByteArray(c.field) == "S";
    const bool descending = (c.options & soDesc) != 0;
    const bool ignoreCase = (c.options & soCaseInsensitive) != 0;
    const auto isNull = [&](const StoredRow& r) { return text ? r.text < 0 : r.nullN; };
    const auto rank = [&](const StoredRow& r) {
        return text ? (ignoreCase ? kTexts[r.text].rankIgnoringCase : kTexts[r.text].rank) : r.n;
    };
    std::sort(rows.begin(), rows.end(),
              [](const StoredRow& a, const StoredRow& b) { return a.recId < b.recId; });
    std::stable_sort(rows.begin(), rows.end(), [&](const StoredRow& a, const StoredRow& b) {
        if (isNull(a) || isNull(b))
            return isNull(a) && !isNull(b);
        return descending ? rank(a) > rank(b) : rank(a) < rank(b);
    });
    std::vector<int> ids;
    for (const StoredRow& r : rows)
        ids.push_back(r.recId);
    return ids;
}

std::vector<int> VisibleRecIds(TMemData& data)
{
    std::vector<int> ids;
    for (data.First(); !data.Eof(); data.Next())
        ids.push_back(data.FieldByName("RecId")->AsInteger());
    return ids;
}

class BulkOrder : public ::testing::TestWithParam<OrderCase>
{
};

// The whole order, row by row, and the searches that depend on it: Locate of every key on the sorted
// field lands on its first row (the lowest record number of its run), and the index item on B finds
// the first visible row of each value while the rows are in this order.
TEST_P(BulkOrder, ShuffledRowsWithLongRunsOfEqualKeysSortByKeyThenRecord)
{
    const OrderCase c = GetParam();
    std::vector<StoredRow> rows = ShuffledRows();
    TMemIndex* index = nullptr;
    auto data = Store(rows, &index);
    data->SetSortOptions(c.options);
    data->SetSortedField(c.field);

    const std::vector<int> expected = ExpectedRecIds(rows, c);
    ASSERT_EQ(VisibleRecIds(*data), expected);

    std::map<int, const StoredRow*> byRecId;
    for (const StoredRow& r : rows)
        byRecId[r.recId] = &r;
    const bool text = QByteArray(c.field) == "S";
    if (!text) {
        for (int n = -3; n <= 3; ++n) {
            SCOPED_TRACE("N = " + std::to_string(n));
            int first = -1;
            for (int id : expected)
                if (!byRecId[id]->nullN && byRecId[id]->n == n) {
                    first = id;
                    break;
                }
            ASSERT_TRUE(data->Locate("N", n, 0));
            EXPECT_EQ(data->FieldByName("RecId")->AsInteger(), first);
        }
    } else if ((c.options & soCaseInsensitive) == 0) {
        for (int t = 0; t < int(std::size(kTexts)); ++t) {
            SCOPED_TRACE(kTexts[t].text);
            int first = -1;
            for (int id : expected)
                if (byRecId[id]->text == t) {
                    first = id;
                    break;
                }
            ASSERT_TRUE(data->Locate("S", QString::fromLatin1(kTexts[t].text), 0));
            EXPECT_EQ(data->FieldByName("RecId")->AsInteger(), first);
        }
    }
    for (int b = 0; b < 13; ++b) {
        SCOPED_TRACE("B = " + std::to_string(b));
        int position = -1;
        for (size_t i = 0; i < expected.size(); ++i)
            if (byRecId[expected[i]]->b == b) {
                position = int(i) + 1;
                break;
            }
        EXPECT_EQ(data->LocateRecNo(b, "B"), position);
    }
    EXPECT_FALSE(index->needsRebuild()) << "the searches on B went through the index item";
}

INSTANTIATE_TEST_SUITE_P(
    MemDataSort, BulkOrder,
    ::testing::Values(OrderCase{"IntegerAscending", "N", 0}, OrderCase{"IntegerDescending", "N", soDesc},
                      OrderCase{"TextAscending", "S", 0}, OrderCase{"TextDescending", "S", soDesc},
                      OrderCase{"TextIgnoringCase", "S", soCaseInsensitive},
                      OrderCase{"TextDescendingIgnoringCase", "S", soDesc | soCaseInsensitive}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nv
