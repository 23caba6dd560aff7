// Deltas written as JSON: unassigned against Null, row states by name or number, and every mistake
// refused with the row and field named.
#include "client/DeltaJson.h"

#include "foundation/core/Variant.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::client;

// State names ignore case ("Modified"), and the number 3 gives Inserted. The date field takes
// "yyyy-MM-dd hh:mm:ss" as local time, and the "Pic" field takes base64 text, compared below
// against the bytes 00 01 FF.
TEST(DeltaJson, StatesValuesAndUnassignedCells)
{
    QString error;
    const auto delta =
        deltaFromJson(R"({"fields": [{"name": "ID", "type": 3}, {"name": "Name", "type": 1, "size": 20},
                                                   {"name": "At", "type": 11}, {"name": "Pic", "type": 13}],
                                         "rows": [{"state": "original", "values": {"ID": 7, "Name": "old"}},
                                                  {"state": "Modified", "values": {"Name": null, "At": "2024-01-02 03:04:05"}},
                                                  {"state": 3, "values": {"ID": 8, "Pic": "AAH/"}},
                                                  {"state": "deleted", "values": {"ID": 9}}]})",
                      &error);
    ASSERT_TRUE(delta.has_value()) << error.toStdString();
    ASSERT_TRUE(delta->isDelta());
    ASSERT_EQ(delta->rowCount(), 4);
    EXPECT_EQ(delta->rowState(0), RowState::Original);
    EXPECT_EQ(delta->rowState(1), RowState::Modified);
    EXPECT_EQ(delta->rowState(2), RowState::Inserted);
    EXPECT_EQ(delta->rowState(3), RowState::Deleted);
    // Row 0 is original and gives no "At", so the cell is Null.
    EXPECT_TRUE(VarIsNull(delta->value(0, 2)));  // missing outside a modified row: Null
    // In a modified row, Empty marks "unchanged" while Null marks "set to Null"; JSON null gives
    // the latter.
    EXPECT_TRUE(VarIsEmpty(delta->value(1, 0))); // missing in a modified row: unchanged
    EXPECT_TRUE(VarIsNull(delta->value(1, 1)));  // changed to Null
    EXPECT_EQ(delta->value(1, 2), QVariant(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::LocalTime)));
    EXPECT_EQ(delta->value(2, 3), QVariant(QByteArray("\x00\x01\xff", 3)));
}

TEST(DeltaJson, MistakesAreRefusedWithWhereTheyAre)
{
    // Each error must contain the case's text, which names the field or row at fault. Fields and
    // rows count from 1.
    struct Case
    {
        const char* json;
        const char* mentions;
    } cases[] = {
        {"[1,2]", "object"},
        {"{\"fields\": []}", "no fields"},
        {R"({"fields": [{"name": "A", "type": 30}]})", "field 1"},
        {R"({"fields": [{"name": "A", "type": 3}], "rows": [{"state": "changed"}]})", "row 1"},
        {R"({"fields": [{"name": "A", "type": 3}], "rows": [{"state": "inserted", "values": {"B": 1}}]})",
         "\"B\""},
        {R"({"fields": [{"name": "A", "type": 2}], "rows": [{"state": "inserted", "values": {"A": 70000}}]})",
         "\"A\""},
        {R"({"fields": [{"name": "A", "type": 9}], "rows": [{"state": "inserted", "values": {"A": "tomorrow"}}]})",
         "\"A\""},
        {"{not json", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        QString error;
        EXPECT_FALSE(deltaFromJson(c.json, &error).has_value()) << c.json;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.mentions))) << c.json << " -> " << error.toStdString();
    }
}
