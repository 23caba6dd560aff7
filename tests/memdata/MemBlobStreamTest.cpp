// Blob streams of the in-memory dataset: reading, writing, seeking and truncating a blob value in
// the record being edited, and reading the stored one.
#include "MemDataTestSupport.h"

#include "memdata/TMemBlobStream.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

// Integer Id plus memo Notes, opened but without rows, so each test chooses Append, Edit or no
// record at all.
std::unique_ptr<TMemData> withNotes()
{
    auto data = std::make_unique<TMemData>();
    data->AddField("Id", ftInteger);
    data->AddField("Notes", ftMemo);
    data->Open();
    return data;
}

// Rewinds first because Read starts at the current position, then expects the whole Size() from
// one Read call.
QByteArray readAll(TMemBlobStream& stream)
{
    stream.Seek(0, soFromBeginning);
    QByteArray all(stream.Size(), '\0');
    EXPECT_EQ(stream.Read(all.data(), qint32(all.size())), all.size());
    return all;
}

// One bmReadWrite stream on a record being appended serves every step, so the position carries
// over between them.
TEST(MemBlobStream, WritesSeeksReadsAndTruncatesTheEditedValue)
{
    auto data = withNotes();
    data->Append();
    TField* notes = data->FieldByName("Notes");
    TMemBlobStream stream(*notes, bmReadWrite);

    // Writing past the end of an empty value fills the gap with zero bytes.
    stream.Seek(2, soFromBeginning);
    EXPECT_EQ(stream.Write("abc", 3), 3);
    // Size 5 is the seek offset 2 plus the 3 bytes written.
    EXPECT_EQ(stream.Size(), 5);
    EXPECT_EQ(readAll(stream), QByteArray("\0\0abc", 5));

    EXPECT_EQ(stream.Seek(0, soFromEnd), 5);
    // soFromEnd offsets count back from Size(): -2 from 5 gives 3. The Read of up to 10 bytes then
    // returns only the 2 bytes left.
    EXPECT_EQ(stream.Seek(-2, soFromEnd), 3);
    char two[2] = {};
    EXPECT_EQ(stream.Read(two, 10), 2);
    EXPECT_EQ(QByteArray(two, 2), "bc");

    // Past the end and before the start nothing is read, and nothing is written before the start.
    char byte = 'x';
    stream.Seek(9, soFromBeginning);
    EXPECT_EQ(stream.Read(&byte, 1), 0);
    stream.Seek(-1, soFromBeginning);
    EXPECT_EQ(stream.Read(&byte, 1), 0);
    EXPECT_EQ(stream.Write("z", 1), 0);
    // Nor anything that would make the value absurdly large.
    stream.Seek(TMemBlobStream::kMaxBlobSize, soFromBeginning);
    EXPECT_EQ(stream.Write("z", 1), 0);
    // The refused writes leave the size at 5.
    EXPECT_EQ(stream.Size(), 5);

    // The value is emptied while the position stays at kMaxBlobSize, far beyond the new end.
    stream.TruncateBlob();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), TMemBlobStream::kMaxBlobSize) << "truncating keeps the position";
}

TEST(MemBlobStream, WriteModeStartsEmptyAndThePostedValueIsStored)
{
    auto data = withNotes();
    data->Append();
    data->FieldByName("Id")->SetValue(1);
    {
        // The block ends the stream before Post, so its closing step runs before the record is
        // stored.
        TMemBlobStream stream(*data->FieldByName("Notes"), bmWrite);
        EXPECT_EQ(stream.Write("first value", 11), 11);
    }
    data->Post();
    data->Edit();
    {
        TMemBlobStream stream(*data->FieldByName("Notes"), bmWrite);
        // bmWrite on an edited record starts at size 0 even though "first value" was posted.
        EXPECT_EQ(stream.Size(), 0) << "a write stream replaces the value";
        EXPECT_EQ(stream.Write("second", 6), 6);
    }
    EXPECT_TRUE(data->Modified()) << "closing a written stream reports the field changed";
    data->Post();
    TMemBlobStream reader(*data->FieldByName("Notes"), bmRead);
    EXPECT_EQ(readAll(reader), "second");
    // bmRead refuses the write with 0, and the second readAll shows the stored value unchanged.
    EXPECT_EQ(reader.Write("x", 1), 0) << "a read stream writes nothing";
    EXPECT_EQ(readAll(reader), "second");
}

TEST(MemBlobStream, EmptyTextLeavesTheSlotEmpty)
{
    auto data = withNotes();
    data->Append();
    {
        TMemBlobStream stream(*data->FieldByName("Notes"), bmWrite);
        // A zero-length write leaves the field Null rather than holding an empty value, both
        // before and after Post. Lookup then reads it back as an empty string.
        EXPECT_EQ(stream.Write("", 0), 0);
        EXPECT_EQ(stream.Size(), 0);
    }
    EXPECT_TRUE(data->FieldByName("Notes")->IsNull());
    data->Post();
    EXPECT_TRUE(data->FieldByName("Notes")->IsNull());
    EXPECT_EQ(data->Lookup("Id", QVariant(), "Notes").toString(), "");
}

TEST(MemBlobStream, RefusesWritingOutsideEditingAndOnReadOnlyFields)
{
    auto data = withNotes();
    // appendRow leaves the dataset in browse state, where a bmWrite stream throws from its
    // constructor.
    test::appendRow(*data, {1});
    try {
        TMemBlobStream stream(*data->FieldByName("Notes"), bmWrite);
        ADD_FAILURE() << "opened for writing in browse state";
    } catch (const MemDataError& e) {
        EXPECT_EQ(e.message(), "Dataset not in edit or insert mode");
    }
    data->FieldByName("Notes")->SetReadOnly(true);
    // The error message uses the display label, so it says "Remarks" and not "Notes".
    data->FieldByName("Notes")->SetDisplayLabel("Remarks");
    data->Edit();
    try {
        // Even in edit state a read-only field refuses a bmReadWrite stream.
        TMemBlobStream stream(*data->FieldByName("Notes"), bmReadWrite);
        ADD_FAILURE() << "opened a read-only field for writing";
    } catch (const MemDataError& e) {
        EXPECT_EQ(e.message(), "Field 'Remarks' cannot be modified");
    }
}

TEST(MemBlobStream, WithoutARecordTheStreamIsClosed)
{
    auto data = withNotes();
    // Without Append the empty dataset has no current record, so the stream stays closed, reads
    // nothing and reports size 0.
    TMemBlobStream stream(*data->FieldByName("Notes"), bmRead);
    EXPECT_FALSE(stream.IsOpen());
    char byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), 0);
    EXPECT_EQ(stream.Size(), 0);
}

} // namespace
} // namespace nv
