// Index items of the in-memory dataset: searches through them while the rows are sorted by
// another field, and their rebuilding after inserts, edits, deletes and moves.
#include "MemDataTestSupport.h"

#include "foundation/core/Variant.h"
#include "memdata/TMemIndex.h"

#include <gtest/gtest.h>

#include <random>

namespace nv {
namespace {

std::unique_ptr<TMemData> sortedByAWithIndexOnB(TMemIndex*& index)
{
    auto data = std::make_unique<TMemData>();
    data->AddField("A", ftInteger);
    data->AddField("B", ftString, 8);
    index = data->Indexes().Add();
    data->Open();
    index->SetFieldName("b");
    data->SetSortedField("A");
    return data;
}

// The first visible row whose B is key, found by walking the rows.
int firstRowWithB(TMemData& data, const QString& key)
{
    for (data.First(); !data.Eof(); data.Next())
        if (!data.FieldByName("B")->IsNull() && data.FieldByName("B")->AsString() == key)
            return data.RecNo();
    return -1;
}

TEST(MemIndex, FindsRowsByItsFieldWhileSortedByAnother)
{
    TMemIndex* index = nullptr;
    auto data = sortedByAWithIndexOnB(index);
    EXPECT_EQ(index->FieldName(), "B");
    for (int i = 0; i < 20; ++i)
        test::appendRow(*data, {(i * 7) % 10, QString("k%1").arg(i)});
    EXPECT_TRUE(index->needsRebuild());
    ASSERT_TRUE(data->Locate("B", "k13", 0));
    EXPECT_FALSE(index->needsRebuild()) << "the search went through the item";
    EXPECT_EQ(data->FieldByName("A")->AsInteger(), 1);

    // An insert marks it; the next search rebuilds it and finds the new row.
    test::appendRow(*data, {4, "new"});
    EXPECT_TRUE(index->needsRebuild());
    ASSERT_TRUE(data->Locate("B", "new", 0));
    EXPECT_FALSE(index->needsRebuild());

    // An edit of the indexed value: the old value is gone, the new one found.
    ASSERT_TRUE(data->Locate("B", "k5", 0));
    data->Edit();
    data->FieldByName("B")->SetValue("k5x");
    data->Post();
    EXPECT_FALSE(data->Locate("B", "k5", 0));
    ASSERT_TRUE(data->Locate("B", "k5x", 0));
    EXPECT_EQ(data->FieldByName("A")->AsInteger(), 5);

    // An edit that moves the row in the sort order: the item's row numbers would be stale.
    ASSERT_TRUE(data->Locate("B", "k2", 0));
    data->Edit();
    data->FieldByName("A")->SetValue(-1);
    data->Post();
    ASSERT_TRUE(data->Locate("B", "k2", 0));
    EXPECT_EQ(data->FieldByName("A")->AsInteger(), -1);
    EXPECT_EQ(data->RecNo(), 1);

    // A delete marks it; the remaining rows are found straight afterwards.
    data->Delete();
    EXPECT_TRUE(index->needsRebuild());
    EXPECT_FALSE(data->Locate("B", "k2", 0));
    EXPECT_TRUE(data->Locate("B", "k3", 0));
}

TEST(MemIndex, RandomChangesNeverHideARow)
{
    TMemIndex* index = nullptr;
    auto data = sortedByAWithIndexOnB(index);
    std::mt19937 random(7);
    auto key = [&] { return QString("v%1").arg(random() % 30); };
    for (int step = 0; step < 1500; ++step) {
        const int count = data->RecordCount();
        const int op = int(random() % 6);
        if (op < 2 || count == 0) {
            test::appendRow(*data, {int(random() % 50), key()});
        } else if (op < 5) {
            data->SetRecNo(1 + int(random() % count));
            data->Edit();
            if (random() % 2)
                data->FieldByName("A")->SetValue(int(random() % 50));
            else
                data->FieldByName("B")->SetValue(key());
            data->Post();
        } else {
            data->SetRecNo(1 + int(random() % count));
            data->Delete();
        }
        {
            const QString probe = key();
            const int expected = firstRowWithB(*data, probe);
            EXPECT_EQ(data->LocateRecNo(probe, "B"), expected)
                << "step " << step << " key " << qPrintable(probe);
        }
    }
}

TEST(MemIndex, FieldNameRulesAndDescendingOrder)
{
    TMemIndex* index = nullptr;
    auto data = sortedByAWithIndexOnB(index);
    for (int i = 0; i < 5; ++i)
        test::appendRow(*data, {i, QString("k%1").arg(i)});
    ASSERT_TRUE(data->Locate("B", "k3", 0));
    ASSERT_FALSE(index->needsRebuild());

    index->SetFieldName("B"); // another spelling of the same field changes nothing
    EXPECT_FALSE(index->needsRebuild());
    EXPECT_THROW(index->SetFieldName("Missing"), MemDataError);
    EXPECT_EQ(index->FieldName(), "B");

    index->SetSortOptions(soDesc);
    EXPECT_TRUE(index->needsRebuild());
    ASSERT_TRUE(data->Locate("B", "k1", 0));
    EXPECT_EQ(data->FieldByName("A")->AsInteger(), 1);

    index->SetFieldName("A");
    EXPECT_TRUE(index->needsRebuild());
    EXPECT_EQ(data->Indexes().FindByField(data->FieldByName("B")), nullptr);
}

TEST(MemIndex, NameGivenWhileReadingTheStoredFormTakesEffectAfterwards)
{
    auto data = std::make_unique<TMemData>();
    data->AddField("B", ftString, 8);
    data->beginReadStoredForm();
    TMemIndex* index = data->Indexes().Add();
    index->SetFieldName("B");
    EXPECT_EQ(index->FieldName(), "");
    data->endReadStoredForm();
    EXPECT_EQ(index->FieldName(), "B");
    data->Open();
    test::appendRow(*data, {"z"});
    EXPECT_TRUE(data->Locate("B", "z", 0));
    EXPECT_FALSE(index->needsRebuild());
}

TEST(MemIndex, CopyingTheCollectionCopiesNamesAndOptions)
{
    TMemIndex* index = nullptr;
    auto source = sortedByAWithIndexOnB(index);
    index->SetSortOptions(soCaseInsensitive);
    auto target = std::make_unique<TMemData>();
    target->AddField("b", ftString, 8);
    target->Open();
    target->AssignIndexes(source->Indexes());
    ASSERT_EQ(target->Indexes().Count(), 1);
    EXPECT_EQ(target->Indexes().Items(0)->FieldName(), "b");
    EXPECT_EQ(target->Indexes().Items(0)->SortOptions(), soCaseInsensitive);
}

} // namespace
} // namespace nv
