// Cursor, editing, bookmarks, record numbers, refresh and delimited text files of the in-memory
// dataset.
#include "MemDataTestSupport.h"

#include "foundation/core/AnsiText.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nv {
namespace {

// Builds on the shared SQL dataset helper and appends a, b and c through appendRow, so they are
// stored in that order.
std::unique_ptr<TMemData> threeRows()
{
    auto data = test::makeSqlDataSet();
    data->Open();
    for (const char* text : {"a", "b", "c"})
        test::appendRow(*data, {QString::fromLatin1(text)});
    return data;
}

TEST(MemDataCursor, ForwardWalk)
{
    auto data = threeRows();
    data->First();
    QStringList seen;
    QList<int> numbers;
    // RecNo counts from 1 in visible order, and Next past the last row sets Eof.
    while (!data->Eof()) {
        seen << data->FieldByName(QStringLiteral("SQL"))->AsString();
        numbers << data->RecNo();
        data->Next();
    }
    EXPECT_EQ(seen, QStringList({"a", "b", "c"}));
    EXPECT_EQ(numbers, QList<int>({1, 2, 3}));
    EXPECT_EQ(data->RecordCount(), 3);
    // After the walk the cursor is still on "c" with Eof set, so Prior lands on "b".
    data->Prior();
    EXPECT_EQ(data->FieldByName(QStringLiteral("SQL"))->AsString(), QStringLiteral("b"));
    // Last also reports Eof, with RecNo 3.
    data->Last();
    EXPECT_TRUE(data->Eof());
    EXPECT_EQ(data->RecNo(), 3);
}

TEST(MemDataCursor, EmptyDataSet)
{
    auto data = test::makeSqlDataSet();
    data->Open();
    data->First();
    EXPECT_TRUE(data->Eof());
    EXPECT_TRUE(data->Bof());
    // An empty dataset is both Bof and Eof, with RecNo 0 and an empty bookmark.
    EXPECT_EQ(data->RecNo(), 0);
    EXPECT_EQ(data->RecordCount(), 0);
    EXPECT_TRUE(data->GetBookmark().isEmpty());
}

TEST(MemDataCursor, AppendedRecordsGetIdsInOrder)
{
    auto data = test::makeSqlDataSet();
    data->Open();
    test::appendRow(*data, {QStringLiteral("one")});
    test::appendRow(*data, {QStringLiteral("two")});
    // recordIds and the hidden RecId field both number appended rows from 1 in append order.
    EXPECT_EQ(data->recordIds(), std::vector<qint32>({1, 2}));
    EXPECT_EQ(test::columnTexts(*data, QStringLiteral("RecId")), QStringList({"1", "2"}));
}

TEST(MemDataCursor, BookmarkSurvivesAnInsertBeforeIt)
{
    auto data = threeRows();
    data->First();
    data->Next();
    const TBookmark onB = data->GetBookmark();
    // A bookmark is 4 bytes and follows the record, not its position. After an insert in front,
    // "b" moves from RecNo 2 to 3 and the bookmark still finds it.
    ASSERT_EQ(onB.size(), 4);
    data->First();
    data->Insert(); // before "a"
    data->FieldByName(QStringLiteral("SQL"))->SetValue(QStringLiteral("new"));
    data->Post();
    // The inserted row takes position 1, and the cursor stays on it after Post.
    EXPECT_EQ(data->RecNo(), 1);
    EXPECT_EQ(test::columnTexts(*data, QStringLiteral("SQL")), QStringList({"new", "a", "b", "c"}));
    data->GotoBookmark(onB);
    EXPECT_EQ(data->FieldByName(QStringLiteral("SQL"))->AsString(), QStringLiteral("b"));
    EXPECT_EQ(data->RecNo(), 3);
    EXPECT_TRUE(data->BookmarkValid(onB));
}

TEST(MemDataCursor, BookmarkOfADeletedRowIsNotFound)
{
    auto data = threeRows();
    data->Last();
    const TBookmark onC = data->GetBookmark();
    data->Delete();
    // Deleting the row invalidates its bookmark. GotoBookmark then throws MemDataError with
    // "Bookmark not found" instead of moving.
    EXPECT_FALSE(data->BookmarkValid(onC));
    try {
        data->GotoBookmark(onC);
        FAIL();
    } catch (const MemDataError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Bookmark not found"));
    }
}

TEST(MemDataCursor, CompareBookmarks)
{
    auto data = threeRows();
    data->First();
    const TBookmark first = data->GetBookmark();
    data->Last();
    const TBookmark last = data->GetBookmark();
    // Results are -1, 1 or 0 by position. An empty bookmark sorts after any real one, and two
    // empty ones are equal.
    EXPECT_EQ(data->CompareBookmarks(first, last), -1);
    EXPECT_EQ(data->CompareBookmarks(last, first), 1);
    EXPECT_EQ(data->CompareBookmarks(first, first), 0);
    EXPECT_EQ(data->CompareBookmarks({}, first), 1);
    EXPECT_EQ(data->CompareBookmarks(first, {}), -1);
    EXPECT_EQ(data->CompareBookmarks({}, {}), 0);
}

TEST(MemDataCursor, DeleteLastAndOnlyRow)
{
    auto data = threeRows();
    data->Last();
    // Deleting the last row moves onto the new last row "b" at RecNo 2. Deleting "a" and then "b"
    // empties the dataset.
    data->Delete();
    EXPECT_EQ(data->FieldByName(QStringLiteral("SQL"))->AsString(), QStringLiteral("b"));
    EXPECT_EQ(data->RecNo(), 2);
    data->First();
    data->Delete();
    data->Delete();
    EXPECT_EQ(data->RecordCount(), 0);
    // With no rows currentRow is -1 and a further Delete throws, yet appending still works
    // afterwards.
    EXPECT_EQ(data->currentRow(), -1);
    EXPECT_TRUE(data->IsEmpty());
    EXPECT_THROW(data->Delete(), MemDataError);
    test::appendRow(*data, {QStringLiteral("again")});
    EXPECT_EQ(test::columnTexts(*data, QStringLiteral("SQL")), QStringList({"again"}));
}

TEST(MemDataCursor, RecordNumberBounds)
{
    auto data = threeRows();
    data->SetRecNo(2);
    EXPECT_EQ(data->FieldByName(QStringLiteral("SQL"))->AsString(), QStringLiteral("b"));
    int scrolls = 0;
    data->AfterScroll = [&](TDataSet&) { ++scrolls; };
    // 0, -1 and 4 are out of range and ignored, and 2 is already current, so none of the four
    // fires AfterScroll. Only the real move to 3 does.
    for (int n : {0, -1, 4, 2}) {
        data->SetRecNo(n);
        EXPECT_EQ(data->RecNo(), 2) << n;
    }
    EXPECT_EQ(scrolls, 0);
    data->SetRecNo(3);
    EXPECT_EQ(data->FieldByName(QStringLiteral("SQL"))->AsString(), QStringLiteral("c"));
    EXPECT_EQ(scrolls, 1);
}

TEST(MemDataCursor, SettingTheRecordNumberPostsAnEdit)
{
    auto data = threeRows();
    data->First();
    data->Edit();
    data->FieldByName(QStringLiteral("SQL"))->SetValue(QStringLiteral("changed"));
    // Moving by record number posts the pending edit first, so the state returns to dsBrowse with
    // "changed" stored in the first row.
    data->SetRecNo(3);
    EXPECT_EQ(data->State(), dsBrowse);
    EXPECT_EQ(test::columnTexts(*data, QStringLiteral("SQL")), QStringList({"changed", "b", "c"}));
}

TEST(MemDataCursor, CancelledAppendReturnsToTheLastRow)
{
    auto data = threeRows();
    data->First();
    data->Append();
    data->FieldByName(QStringLiteral("SQL"))->SetValue(QStringLiteral("dropped"));
    // Cancel drops the appended row and the cursor goes to the last stored row "c", not back to
    // "a" where it stood before Append.
    data->Cancel();
    EXPECT_EQ(data->RecordCount(), 3);
    EXPECT_EQ(data->FieldByName(QStringLiteral("SQL"))->AsString(), QStringLiteral("c"));
}

TEST(MemDataCursor, ReadOnlyRefusesChangesUnlessLoading)
{
    auto data = threeRows();
    data->SetReadOnly(true);
    EXPECT_THROW(data->Append(), MemDataError);
    data->First();
    EXPECT_THROW(data->Edit(), MemDataError);
    EXPECT_THROW(data->Delete(), MemDataError);
    // setLoading lets the append through despite the read-only flag, and the count reaches 4.
    data->setLoading(true);
    test::appendRow(*data, {QStringLiteral("d")});
    data->setLoading(false);
    EXPECT_EQ(data->RecordCount(), 4);
}

TEST(MemDataCursor, EventsAreSuppressedWhileLoading)
{
    auto data = threeRows();
    QStringList fired;
    auto record = [&fired](const char* name) { return [&fired, name](TDataSet&) { fired << name; }; };
    data->BeforeInsert = record("BeforeInsert");
    data->AfterInsert = record("AfterInsert");
    data->OnNewRecord = record("OnNewRecord");
    data->BeforePost = record("BeforePost");
    data->AfterPost = record("AfterPost");
    data->BeforeEdit = record("BeforeEdit");
    data->AfterEdit = record("AfterEdit");
    data->BeforeDelete = record("BeforeDelete");
    // While loading, insert and post events stay silent but Edit and Delete events still fire.
    // After loading ends, an append fires the full sequence, with OnNewRecord between BeforeInsert
    // and AfterInsert.
    data->setLoading(true);
    test::appendRow(*data, {QStringLiteral("d")});
    data->Edit();
    data->Post();
    data->Delete();
    data->setLoading(false);
    EXPECT_EQ(fired, QStringList({"BeforeEdit", "AfterEdit", "BeforeDelete"}));
    fired.clear();
    test::appendRow(*data, {QStringLiteral("e")});
    EXPECT_EQ(fired, QStringList({"BeforeInsert", "OnNewRecord", "AfterInsert", "BeforePost", "AfterPost"}));
}

TEST(MemDataCursor, RefreshStoresCalculatedValuesWithoutPostEvents)
{
    TMemData data;
    TField* amount = data.AddField(QStringLiteral("Amount"), ftInteger);
    TField* twice = data.AddField(QStringLiteral("Twice"), ftInteger, 0, fkCalculated);
    data.Open();
    for (int v : {1, 2, 3})
        test::appendRow(data, {v});
    int calcRuns = 0;
    // Doubles Amount into the calculated Twice field and counts how often it runs.
    data.OnCalcFields = [&](TDataSet&) {
        ++calcRuns;
        twice->SetValue(amount->AsInteger() * 2);
    };
    QStringList fired;
    data.BeforePost = [&](TDataSet&) { fired << "BeforePost"; };
    data.AfterPost = [&](TDataSet&) { fired << "AfterPost"; };
    data.BeforeEdit = [&](TDataSet&) { fired << "BeforeEdit"; };
    data.AfterEdit = [&](TDataSet&) { fired << "AfterEdit"; };
    data.SetRecNo(2);
    // Refresh edits each of the 3 rows to store the calculated values: BeforeEdit and AfterEdit
    // fire 3 times and the post events never. The loading flag is cleared again and the cursor
    // returns to row 2.
    data.Refresh();
    EXPECT_EQ(fired.count("BeforeEdit"), 3);
    EXPECT_EQ(fired.count("AfterEdit"), 3);
    EXPECT_EQ(fired.count("BeforePost"), 0);
    EXPECT_EQ(fired.count("AfterPost"), 0);
    EXPECT_FALSE(data.isLoading());
    EXPECT_EQ(data.RecNo(), 2);
    // Stored by the refresh: reading them later does not depend on the handler.
    data.OnCalcFields = nullptr;
    EXPECT_EQ(test::columnTexts(data, QStringLiteral("Twice")), QStringList({"2", "4", "6"}));
    // EXPECT_GE allows runs beyond one per row.
    EXPECT_GE(calcRuns, 3);
}

TEST(MemDataCursor, DelimitedFileRoundTrip)
{
    // QTemporaryDir removes the directory and the file when dir goes out of scope.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rows.txt"));
    TMemData data;
    data.AddField(QStringLiteral("Name"), ftString, 20);
    data.AddField(QStringLiteral("Qty"), ftInteger);
    data.AddField(QStringLiteral("When"), ftDateTime);
    data.AddField(QStringLiteral("Price"), ftCurrency);
    data.Open();
    test::appendRow(data, {QStringLiteral("牛奶"), 3, QDateTime(QDate(2024, 5, 1), QTime(8, 30)), 2.5});
    // A QVariant holding nullptr passes Null for Qty and When, and these are saved as empty pieces
    // between tabs.
    test::appendRow(
        data, {QStringLiteral("bread"), QVariant::fromValue(nullptr), QVariant::fromValue(nullptr), 1.25});
    // The expected file has a header of field names, then one tab-separated, CRLF-terminated line
    // per row. Date-times are written as yyyy-MM-dd HH:mm:ss, and RecId is not written.
    data.SaveDelimitedFile(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // 1-byte texts go to the file as stored: the code page's bytes.
    EXPECT_EQ(file.readAll(),
              EncodeAnsi(QStringLiteral("Name\tQty\tWhen\tPrice\r\n牛奶\t3\t2024-05-01 08:30:00\t2.5\r\n"
                                        "bread\t\t\t1.25\r\n")));
    TMemData copy;
    // The lower-case "name" still takes the Name column, so header names match fields ignoring
    // case. Empty pieces load as Null, and RecId is numbered from 1 again.
    copy.AddField(QStringLiteral("name"), ftString, 20);
    copy.AddField(QStringLiteral("Qty"), ftInteger);
    copy.AddField(QStringLiteral("When"), ftDateTime);
    copy.AddField(QStringLiteral("Price"), ftCurrency);
    copy.Open();
    copy.LoadDelimitedFile(path);
    EXPECT_EQ(copy.RecordCount(), 2);
    // After the load the cursor is on the first row.
    EXPECT_EQ(copy.RecNo(), 1);
    EXPECT_EQ(test::columnTexts(copy, QStringLiteral("name")), QStringList({"牛奶", "bread"}));
    EXPECT_EQ(test::columnTexts(copy, QStringLiteral("Qty")), QStringList({"3", "<null>"}));
    EXPECT_EQ(test::columnTexts(copy, QStringLiteral("When")),
              QStringList({"2024-05-01 08:30:00", "<null>"}));
    EXPECT_EQ(test::columnTexts(copy, QStringLiteral("RecId")), QStringList({"1", "2"}));
}

TEST(MemDataCursor, FailedDelimitedLoadLeavesTheDataSetUsable)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* name;
        QByteArray text;
    };
    // Both files fail on their third line, one with an extra piece and one with a Qty that is no
    // integer. "ok" stays, "late" is never loaded, and the dataset must end out of loading state,
    // with controls enabled and in dsBrowse, so a later append works.
    const Case cases[] = {
        {"too many pieces", "Name\tQty\r\nok\t1\r\nbad\t2\textra\r\nlate\t3\r\n"},
        {"rejected value", "Name\tQty\r\nok\t1\r\nbad\tx\r\nlate\t3\r\n"},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.text);
        file.close();
        TMemData data;
        data.AddField(QStringLiteral("Name"), ftString, 20);
        data.AddField(QStringLiteral("Qty"), ftInteger);
        data.Open();
        EXPECT_THROW(data.LoadDelimitedFile(path), MemDataError) << c.name;
        EXPECT_FALSE(data.isLoading()) << c.name;
        EXPECT_FALSE(data.ControlsDisabled()) << c.name;
        EXPECT_EQ(data.State(), dsBrowse) << c.name;
        EXPECT_EQ(test::columnTexts(data, QStringLiteral("Name")), QStringList({"ok"})) << c.name;
        test::appendRow(data, {QStringLiteral("after"), 4});
        EXPECT_EQ(data.RecordCount(), 2) << c.name;
    }
}

TEST(MemDataCursor, DelimitedLoadSkipsUnknownAndCalculatedColumns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Missing matches no field and is skipped. RecId ignores the file's 99 and stays 1, and the
    // trailing empty header piece matches nothing. Lines end in bare LF here, unlike the CRLF the
    // saver writes.
    file.write("Missing\tRecId\tName\t\nx\t99\tkept\t\n");
    file.close();
    TMemData data;
    data.AddField(QStringLiteral("Name"), ftString, 20);
    data.Open();
    data.LoadDelimitedFile(path);
    EXPECT_EQ(test::columnTexts(data, QStringLiteral("Name")), QStringList({"kept"}));
    EXPECT_EQ(test::columnTexts(data, QStringLiteral("RecId")), QStringList({"1"}));
}

} // namespace
} // namespace nv
