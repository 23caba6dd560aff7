// The persistence holder of the in-memory dataset: stored rows loaded at every opening, once
// after reading the stored form, or never, by its option.
#include "MemDataTestSupport.h"
#include "MemStreamWriter.h"

#include "memdata/TMemBlobStream.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace nv {
namespace {

QByteArray twoRows()
{
    // A version 1.9 stream that stores "stored b" before "stored a", so a sorted open has to
    // reorder them.
    return test::MemStreamWriter(1.9, {{"SQL", 1, 20}, {"Note", 14, 0}})
        .row({"stored b", QByteArray("second note")})
        .row({"stored a", QByteArray("first note")})
        .bytes();
}

std::unique_ptr<TMemData> withHolder(TMemPersistentOption option)
{
    auto data = std::make_unique<TMemData>();
    data->AddField("SQL", ftString, 20);
    data->AddField("Note", ftMemo);
    data->Persistent().SetData(twoRows());
    // Data and option are set before Open, so the option decides what Open does with the stored
    // rows.
    data->Persistent().SetOption(option);
    return data;
}

TEST(MemPersistent, ActiveOptionLoadsTheStoredRowsAtEveryOpening)
{
    auto data = withHolder(poActive);
    // Sorting by SQL puts "stored a" before "stored b", the reverse of the stream.
    data->SetSortedField("SQL");
    data->Open();
    EXPECT_EQ(test::columnTexts(*data, "SQL"), QStringList({"stored a", "stored b"}));
    test::appendRow(*data, {"extra"});
    data->Close();
    // The appended "extra" is gone because reopening loads only the stored rows.
    data->Open();
    EXPECT_EQ(test::columnTexts(*data, "SQL"), QStringList({"stored a", "stored b"}));
    // Blob values came with the rows, in the sorted order.
    data->First();
    EXPECT_EQ(data->Lookup("SQL", "stored a", "Note").toString(), "first note");
    // First leaves the cursor on "stored a", so the blob stream reads that row's note.
    TMemBlobStream stream(*data->FieldByName("Note"), bmRead);
    QByteArray text(stream.Size(), '\0');
    // "first note" is 10 bytes, and all of them are read.
    EXPECT_EQ(stream.Read(text.data(), qint32(text.size())), 10);
    EXPECT_EQ(text, "first note");
}

TEST(MemPersistent, NoneOpensEmptyAndLoadOptionLoadsAfterTheStoredForm)
{
    auto none = withHolder(poNone);
    none->Open();
    EXPECT_EQ(none->RecordCount(), 0);

    auto load = withHolder(poLoad);
    load->beginReadStoredForm();
    load->Open();
    // While the stored form is being read, Open loads nothing. endReadStoredForm then loads the
    // two rows.
    EXPECT_EQ(load->RecordCount(), 0);
    load->endReadStoredForm();
    EXPECT_EQ(load->RecordCount(), 2);
}

TEST(MemPersistent, StoredDataRoundTripsAndCopies)
{
    auto source = withHolder(poLoad);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    source->Persistent().WriteData(out);
    // WriteData writes back exactly the bytes that were set.
    EXPECT_EQ(out.data(), twoRows());

    TMemData target;
    EXPECT_FALSE(target.Persistent().HasData());
    // A new holder has no data and defaults to poActive.
    EXPECT_EQ(target.Persistent().Option(), poActive);
    QBuffer in(&out.buffer());
    in.open(QIODevice::ReadOnly);
    target.Persistent().ReadData(in);
    EXPECT_EQ(target.Persistent().Data(), twoRows());

    TMemData copy;
    // AssignPersistent copies both the option and the data.
    copy.AssignPersistent(source->Persistent());
    EXPECT_EQ(copy.Persistent().Option(), poLoad);
    EXPECT_EQ(copy.Persistent().Data(), twoRows());
}

} // namespace
} // namespace nv
