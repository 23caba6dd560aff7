// Editing paths of the in-memory dataset that change the visible rows while they run, built with the
// sanitizers and the library's checked containers: a refresh whose posts are rejected by the filter,
// and whole records added at once (append and insert) with and without a filter.
#include "MemDataTestSupport.h"

#include "foundation/core/Variant.h"
#include "memdata/FieldValues.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

// Qty (data) and Twice (calculated: Qty x 2); the rows' Qty values in storage order.
struct Goods
{
    TMemData data;
    TField* qty = data.AddField(QStringLiteral("Qty"), ftInteger);
    TField* twice = data.AddField(QStringLiteral("Twice"), ftInteger, 0, fkCalculated);

    explicit Goods(const QList<int>& quantities)
    {
        data.Open();
        for (int q : quantities)
            test::appendRow(data, {q});
        data.OnCalcFields = [this](TDataSet&) {
            if (!qty->IsNull())
                twice->SetValue(qty->AsInteger() * 2);
        };
    }

    // Every stored row's Qty/Twice, ignoring the filter.
    QStringList storedRows()
    {
        const bool filtered = data.Filtered();
        data.SetFiltered(false);
        data.OnCalcFields = nullptr; // read what the refresh stored, not what a fetch computes
        QStringList rows;
        for (data.First(); !data.Eof(); data.Next())
            rows << QStringLiteral("%1/%2").arg(qty->AsString(), twice->IsNull() ? "-" : twice->AsString());
        data.SetFiltered(filtered);
        return rows;
    }
};

TEST(MemDataEditPaths, RefreshWithAFilterThatRejectsRowsAsTheyArePosted)
{
    const struct
    {
        const char* name;
        QList<int> quantities;
        int limit; // the filter keeps rows whose stored Twice is null or below it
        QStringList visibleAfter;
        int recNoBefore;
    } cases[] = {
        {"every other row rejected", {5, 20, 3, 30, 40, 1}, 20, {"5", "3", "1"}, 4},
        {"the last rows rejected", {1, 2, 50, 60}, 20, {"1", "2"}, 4},
        {"every row rejected", {10, 20, 30}, 5, {}, 2},
        {"none rejected", {1, 2, 3}, 100, {"1", "2", "3"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Goods goods(c.quantities);
        goods.data.SetOnFilterRecord([&](TDataSet&, bool& accept) {
            accept = goods.twice->IsNull() || goods.twice->AsInteger() < c.limit;
        });
        goods.data.SetFiltered(true);
        ASSERT_EQ(goods.data.RecordCount(), c.quantities.size()) << "nothing computed yet: all visible";
        goods.data.SetRecNo(c.recNoBefore);
        goods.data.Refresh();
        EXPECT_FALSE(goods.data.isLoading());
        EXPECT_EQ(goods.data.RecordCount(), c.visibleAfter.size());
        EXPECT_EQ(goods.data.IsEmpty(), c.visibleAfter.isEmpty());
        if (!c.visibleAfter.isEmpty()) {
            EXPECT_GE(goods.data.RecNo(), 1);
            EXPECT_LE(goods.data.RecNo(), c.visibleAfter.size());
        }
        EXPECT_EQ(test::columnTexts(goods.data, QStringLiteral("Qty")), c.visibleAfter);
        // Every row was recomputed once, the rejected ones included, and none was skipped.
        QStringList expected;
        for (int q : c.quantities)
            expected << QStringLiteral("%1/%2").arg(q).arg(q * 2);
        EXPECT_EQ(goods.storedRows(), expected);
    }
}

TEST(MemDataEditPaths, AppendRecordAndInsertRecordStoreWholeRecords)
{
    TMemData data;
    TField* name = data.AddField(QStringLiteral("Name"), ftString, 10);
    TField* twice = data.AddField(QStringLiteral("Twice"), ftInteger, 0, fkCalculated);
    TField* qty = data.AddField(QStringLiteral("Qty"), ftInteger);
    TField* notes = data.AddField(QStringLiteral("Notes"), ftMemo);
    data.Open();
    QStringList fired;
    data.BeforeInsert = [&](TDataSet&) { fired << "BeforeInsert"; };
    data.AfterInsert = [&](TDataSet&) { fired << "AfterInsert"; };
    data.BeforePost = [&](TDataSet&) { fired << "BeforePost"; };

    // Values go to the data fields in order; the calculated field takes none.
    data.AppendRecord({"a", 1, "first"});
    data.AppendRecord({"c", 3});
    EXPECT_EQ(data.State(), dsBrowse);
    EXPECT_EQ(name->AsString(), "c") << "the new record is the current one";
    EXPECT_TRUE(notes->IsNull());
    EXPECT_TRUE(twice->IsNull());
    data.First();
    data.InsertRecord({"b", VarNull(), "second"});
    EXPECT_EQ(name->AsString(), "b");
    EXPECT_TRUE(qty->IsNull());
    EXPECT_EQ(fired, QStringList({"BeforeInsert", "AfterInsert", "BeforeInsert", "AfterInsert",
                                  "BeforeInsert", "AfterInsert"}));
    EXPECT_EQ(test::columnTexts(data, QStringLiteral("Name")), QStringList({"b", "a", "c"}));
    EXPECT_EQ(test::columnTexts(data, QStringLiteral("Notes")), QStringList({"second", "first", "<null>"}));
    EXPECT_EQ(data.recordIds(), std::vector<qint32>({3, 1, 2}));
    EXPECT_EQ(test::columnTexts(data, QStringLiteral("RecId")), QStringList({"3", "1", "2"}));

    // A bookmark still leads to its row after a record is inserted before it.
    data.Last();
    const TBookmark c = data.GetBookmark();
    data.First();
    data.InsertRecord({"z"});
    data.GotoBookmark(c);
    EXPECT_EQ(name->AsString(), "c");

    // A value its field refuses stores nothing and leaves no insert open.
    qty->OnValidate = [](TField&, const void* value) {
        if (value && readAt<qint32>(value) < 0)
            throw MemDataError(QStringLiteral("Qty may not be negative"));
    };
    EXPECT_THROW(data.AppendRecord({"x", -1}), MemDataError);
    EXPECT_EQ(data.State(), dsBrowse);
    EXPECT_EQ(data.RecordCount(), 4);

    data.SetReadOnly(true);
    EXPECT_THROW(data.AppendRecord({"r"}), MemDataError);
    EXPECT_EQ(data.RecordCount(), 4);
}

TEST(MemDataEditPaths, AddedRecordsPassThroughTheFilter)
{
    TMemData data;
    TField* qty = data.AddField(QStringLiteral("Qty"), ftInteger);
    data.Open();
    for (int q : {1, 50, 2})
        data.AppendRecord({q});
    data.SetOnFilterRecord([&](TDataSet&, bool& accept) { accept = qty->AsInteger() < 10; });
    data.SetFiltered(true);
    ASSERT_EQ(test::columnTexts(data, QStringLiteral("Qty")), QStringList({"1", "2"}));
    data.AppendRecord({3});
    data.AppendRecord({70}); // stored, not visible
    data.First();
    data.InsertRecord({4});
    data.Last();
    data.InsertRecord({80});
    EXPECT_EQ(test::columnTexts(data, QStringLiteral("Qty")), QStringList({"4", "1", "2", "3"}));
    EXPECT_EQ(data.RecordCount(), 4);
    data.SetFiltered(false);
    EXPECT_EQ(data.RecordCount(), 7);
    EXPECT_EQ(test::columnTexts(data, QStringLiteral("Qty")).size(), 7);
}

} // namespace
} // namespace nv
