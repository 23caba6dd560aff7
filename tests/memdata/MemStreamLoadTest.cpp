// Loading the dataset stream format: hand-made golden streams, the version bands, bindings by name,
// fields on one side only, streams cut short, and the guards against hostile sizes.
#include "MemDataTestSupport.h"
#include "MemStreamWriter.h"

#include "memdata/TMemOrdinalFieldReader.h"

#include <QBuffer>
#include <QElapsedTimer>

#include <cstring>

#include <gtest/gtest.h>

namespace nv {
namespace {

using test::MemStreamWriter;
using test::StreamField;

// Wraps the bytes in a read-only QBuffer so that any test can feed a byte array to LoadFromStream,
// which reads from a QIODevice. A MemDataError thrown by the load passes through to the caller,
// and several tests catch it there.
void load(TMemData& data, const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    data.LoadFromStream(buffer);
}

// Dataset with SQL String(20) and Qty Integer.
std::unique_ptr<TMemData> sqlQty()
{
    // The dataset is opened before anything is loaded into it. Every expected row string below
    // assumes this field order: SQL first, then Qty.
    auto data = std::make_unique<TMemData>();
    data->AddField(QStringLiteral("SQL"), ftString, 20);
    data->AddField(QStringLiteral("Qty"), ftInteger);
    data->Open();
    return data;
}

// Walks from First to Eof and joins every field of each record with '|', writing a null as
// "<null>", so that a whole dataset compares as one QStringList. FieldList yields a record number
// before the added fields, so "1|hello|7" is record 1 with SQL "hello" and Qty 7. The cursor is
// left at Eof.
QStringList rows(TMemData& data)
{
    QStringList rows;
    data.First();
    while (!data.Eof()) {
        QStringList cells;
        for (TField* field : data.FieldList())
            cells << (field->IsNull() ? QStringLiteral("<null>") : field->AsString());
        rows << cells.join(QLatin1Char('|'));
        data.Next();
    }
    return rows;
}

// These streams are written out byte by byte instead of by MemStreamWriter, so a mistake shared by
// the writer and the reader cannot pass unnoticed.
TEST(MemStreamLoad, GoldenStreams)
{
    struct Case
    {
        const char* name;
        const char* hex;
        QStringList rows;
    };
    // The cases cover four layouts: no marker, a version below 1.0 that is read as 1.0, the 1.85
    // band where a flag byte comes before the text size, and the 1.905 band where a String keeps
    // all D characters.
    const Case cases[] = {
        {"no marker: fixed values without flag, old text layout",
         "02000000" // two fields
         "0f000000"
         "0100"
         "0400"
         "53514c00" // D=15 String "SQL"
         "04000000"
         "0300"
         "0300"
         "517479" // D=4 Integer "Qty" (no zero byte)
         "06000000"
         "68656c6c6f00"
         "07000000" // "hello", 7
         "00000000"
         "ffffffff", // null text, -1
         {"1|hello|7", "2|<null>|-1"}},
        {"version 0.5 reads as 1.0: flag bytes, old text layout",
         "566572"
         "000000000000e03f" // "Ver" 0.5
         "02000000"
         "0f000000"
         "0100"
         "0300"
         "53514c"
         "04000000"
         "0300"
         "0300"
         "517479"
         "03000000"
         "616200"
         "01"
         "05000000" // "ab", flag 1 + 5
         "01000000"
         "00"
         "00"
         "09000000", // S=1 consumes one byte, null; flag 0: null
         {"1|ab|5", "2|<null>|<null>"}},
        {"version 1.85: flag before text",
         "566572"
         "9a9999999999fd3f" // "Ver" 1.85
         "02000000"
         "0f000000"
         "0100"
         "0300"
         "53514c"
         "04000000"
         "0300"
         "0300"
         "517479"
         "01"
         "05000000"
         "68656c6c6f"
         "01"
         "2a000000" // "hello", 42
         "00"
         "01"
         "2b000000", // null text, 43
         {"1|hello|42", "2|<null>|43"}},
        {"version 1.905: String keeps D characters",
         "566572"
         "7b14ae47e17afe3f" // "Ver" 1.905
         "01000000"
         "03000000"
         "0100"
         "0300"
         "53514c" // D=3
         "01"
         "05000000"
         "6162636465", // "abcde" keeps "abc"
         {"1|abc|<null>"}},
    };
    // Each case loads into a fresh dataset, so no rows carry over from the case before.
    for (const Case& c : cases) {
        auto data = sqlQty();
        load(*data, QByteArray::fromHex(c.hex));
        EXPECT_EQ(rows(*data), c.rows) << c.name;
    }
}

// With a stream D of 10, every version below 1.905 keeps 9 characters of a String. That includes
// no marker, NaN and 0.5, which all read as 1.0. From 1.905 on, all 10 are kept. The case at
// 1.9049 shows the cut-off is exact.
TEST(MemStreamLoad, VersionBandsAndKeptTextLengths)
{
    struct Case
    {
        std::optional<double> version;
        int kept; // characters a String with D = 10 keeps
    };
    const Case cases[] = {
        {std::nullopt, 9}, {0.5, 9},    {std::nan(""), 9}, {1.0, 9},   {1.84, 9},
        {1.85, 9},         {1.9049, 9}, {1.905, 10},       {1.91, 10}, {2.5, 10},
    };
    for (const Case& c : cases) {
        auto data = sqlQty();
        // The first row's text is longer than D, so the number of characters kept is what the test
        // measures. The second row has a null text and the third a null Qty.
        const QByteArray bytes = MemStreamWriter(c.version, {{"SQL", 1, 10}, {"Qty", 3, 4}})
                                     .row({QStringLiteral("0123456789ABCDEF"), 1})
                                     .row({QVariant::fromValue(nullptr), 2})
                                     .row({QStringLiteral("x"), QVariant::fromValue(nullptr)})
                                     .bytes();
        load(*data, bytes);
        // The label only names the failing case in the test output.
        const QString label = c.version ? QString::number(*c.version) : QStringLiteral("no marker");
        const QString kept = QStringLiteral("0123456789").left(c.kept);
        // Without a marker fixed values carry no flag and are always present.
        const QString third = c.version ? QStringLiteral("<null>") : QStringLiteral("0");
        EXPECT_EQ(rows(*data), QStringList({"1|" + kept + "|1", "2|<null>|2", "3|x|" + third}))
            << label.toStdString();
    }
}

// A WideString keeps D characters in every band, unlike a 1-byte String below 1.905. Here a stream
// D of 3 cuts four characters to three, even though the dataset field holds four.
TEST(MemStreamLoad, WideStringsInEveryBand)
{
    for (std::optional<double> version : {std::optional<double>(), std::optional<double>(1.5),
                                          std::optional<double>(1.9), std::optional<double>(2.0)}) {
        TMemData data;
        data.AddField(QStringLiteral("Name"), ftWideString, 4);
        data.AddField(QStringLiteral("N"), ftSmallint);
        data.Open();
        load(data, MemStreamWriter(version, {{"Name", 20, 3}, {"N", 2, 2}})
                       .row({QStringLiteral("商品名称"), 1})
                       .row({QVariant::fromValue(nullptr), 2})
                       .row({QStringLiteral("a"), 3})
                       .bytes());
        EXPECT_EQ(rows(data), QStringList({"1|商品名|1", "2|<null>|2", "3|a|3"}))
            << (version ? *version : 0.0);
    }
}

// Memo and Blob values carry a 32-bit length followed by their bytes. In the second row, Note is
// written as a null and Pic as an empty byte array, and both read back as null.
TEST(MemStreamLoad, Blobs)
{
    TMemData data;
    data.AddField(QStringLiteral("Note"), ftMemo);
    data.AddField(QStringLiteral("Qty"), ftInteger);
    data.AddField(QStringLiteral("Pic"), ftBlob);
    data.Open();
    // The picture holds a zero byte, which shows that a blob ends at its length and not at a
    // terminator.
    const QByteArray picture("\x89PNG\0\x01", 6);
    load(data, MemStreamWriter(1.9, {{"Note", 14, 0}, {"Qty", 3, 4}, {"Pic", 13, 0}})
                   .row({QByteArray("first note"), 1, picture})
                   .row({QVariant::fromValue(nullptr), 2, QByteArray()})
                   .bytes());
    ASSERT_EQ(data.RecordCount(), 2);
    data.First();
    EXPECT_EQ(data.FieldByName(QStringLiteral("Note"))->AsString(), QStringLiteral("first note"));
    EXPECT_EQ(data.FieldByName(QStringLiteral("Pic"))->AsBytes(), picture);
    data.Next();
    EXPECT_TRUE(data.FieldByName(QStringLiteral("Note"))->IsNull());
    EXPECT_TRUE(data.FieldByName(QStringLiteral("Pic"))->IsNull());
    EXPECT_EQ(data.FieldByName(QStringLiteral("Qty"))->AsInteger(), 2);
}

TEST(MemStreamLoad, FieldsOnOneSideOnly)
{
    // Stream fields the dataset lacks, of every kind, are read past; dataset fields the stream lacks
    // stay null.
    for (std::optional<double> version : {std::optional<double>(), std::optional<double>(1.2),
                                          std::optional<double>(1.85), std::optional<double>(1.95)}) {
        TMemData data;
        data.AddField(QStringLiteral("SQL"), ftString, 40);
        data.AddField(QStringLiteral("Missing"), ftInteger);
        data.AddField(QStringLiteral("MissingBlob"), ftBlob);
        data.Open();
        // The stream's "sql" binds to the dataset's "SQL", so names match without regard to case.
        // Each other field has its own layout (integer, text, wide text, blob, BCD) and must be
        // read past exactly, or the sql column would fall out of step.
        load(data, MemStreamWriter(version, {{"ExtraInt", 3, 4},
                                             {"ExtraText", 1, 30},
                                             {"sql", 1, 40},
                                             {"ExtraWide", 20, 10},
                                             {"ExtraBlob", 15, 0},
                                             {"ExtraBcd", 8, 34}})
                       .row({1, QStringLiteral("skip me"), QStringLiteral("insert 1"), QStringLiteral("宽"),
                             QByteArray("blob"), 1.5})
                       .row({2, QStringLiteral(""), QStringLiteral("insert 2"), QVariant::fromValue(nullptr),
                             QByteArray(), 2.5})
                       .bytes());
        // Missing and MissingBlob are never in the stream, so they stay null in every row.
        EXPECT_EQ(rows(data), QStringList({"1|insert 1|<null>|<null>", "2|insert 2|<null>|<null>"}))
            << (version ? *version : 0.0);
    }
}

TEST(MemStreamLoad, TwoDescriptorsWithOneNameStoreTheFirst)
{
    auto data = sqlQty();
    // "Qty" and "QTY" both match the dataset's Qty. Only the first descriptor binds, so the values
    // 1 and 2 are stored, and 100 and 200 are read past.
    load(*data, MemStreamWriter(2.0, {{"Qty", 3, 4}, {"QTY", 3, 4}}).row({1, 100}).row({2, 200}).bytes());
    EXPECT_EQ(rows(*data), QStringList({"1|<null>|1", "2|<null>|2"}));
}

TEST(MemStreamLoad, StreamEndsInsideARowOrAtItsBoundary)
{
    const QByteArray full = MemStreamWriter(1.9, {{"SQL", 1, 20}, {"Qty", 3, 4}})
                                .row({QStringLiteral("one"), 1})
                                .row({QStringLiteral("two"), 2})
                                .row({QStringLiteral("three"), 3})
                                .bytes();
    // The "three" row at version 1.9 is 15 bytes: a flag (1), the size (4), five characters (5),
    // the Qty flag (1) and the Qty value (4).
    const int lastRow = 1 + 4 + 5 + 1 + 4; // "three" row
    struct Case
    {
        int cut;
        int rows;
    };
    // c.cut bytes are taken off the end of the stream. A cut of 1 up to lastRow - 1 leaves a
    // partial third row, which is dropped. A cut of lastRow ends exactly on a row boundary, so two
    // rows remain. A cut of lastRow + 1 reaches into row two and leaves one row.
    for (const Case& c :
         {Case{0, 3}, Case{1, 2}, Case{5, 2}, Case{lastRow - 1, 2}, Case{lastRow, 2}, Case{lastRow + 1, 1}}) {
        auto data = sqlQty();
        load(*data, full.left(full.size() - c.cut));
        EXPECT_EQ(data->RecordCount(), c.rows) << c.cut;
        // After every load, whether whole or cut, the cursor is on the first record.
        EXPECT_EQ(data->RecNo(), 1) << c.cut;
    }
}

// None of these streams yields a row, and none of them throws. Even a name that is cut off ends
// the load quietly, whereas a name length above 255 throws (next test).
TEST(MemStreamLoad, NothingToLoad)
{
    const QByteArray header = MemStreamWriter(1.9, {{"SQL", 1, 20}}).bytes();
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"marker cut short", QByteArray("Ve")},
        {"version cut short", QByteArray("Ver\x01\x02", 5)},
        {"no fields", QByteArray::fromHex("00000000")},
        {"negative field count", QByteArray::fromHex("ffffffff0100")},
        {"descriptor cut off", QByteArray::fromHex("010000000a000000")},
        {"no rows", header},
        {"name cut off", header.left(header.size() - 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = sqlQty();
        // The "old" row shows that a load replaces the existing records even when the stream
        // brings none.
        test::appendRow(*data, {QStringLiteral("old"), 1});
        load(*data, c.bytes);
        EXPECT_TRUE(data->Active());
        EXPECT_EQ(data->RecordCount(), 0) << c.bytes.toHex().toStdString();
        EXPECT_FALSE(data->isLoading());
    }
}

TEST(MemStreamLoad, NameLongerThan255IsIncorrect)
{
    auto data = sqlQty();
    // This descriptor declares a name 256 bytes long. Because that exceeds 255, the load throws
    // instead of treating the stream as cut short.
    QByteArray bytes = QByteArray::fromHex("01000000"
                                           "04000000"
                                           "0300"
                                           "0001");
    bytes.append(QByteArray(256, 'n'));
    bytes.append(QByteArray::fromHex("01000000"));
    try {
        load(*data, bytes);
        FAIL();
    } catch (const MemDataError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The data is incorrect"));
    }
    // After the throw the dataset must still be active, out of its loading state and with controls
    // enabled, and it must accept a new row.
    EXPECT_TRUE(data->Active());
    EXPECT_FALSE(data->isLoading());
    EXPECT_FALSE(data->ControlsDisabled());
    test::appendRow(*data, {QStringLiteral("usable"), 1});
    EXPECT_EQ(data->RecordCount(), 1);
}

TEST(MemStreamLoad, ShortAndLongFixedValuesAndOtherTypes)
{
    TMemData data;
    data.AddField(QStringLiteral("Short"), ftInteger);
    data.AddField(QStringLiteral("Long"), ftInteger);
    data.AddField(QStringLiteral("Small"), ftInteger);
    data.AddField(QStringLiteral("Text"), ftInteger);
    data.AddField(QStringLiteral("Num"), ftString, 10);
    data.AddField(QStringLiteral("Odd"), ftSmallint);
    data.Open();
    // The stream has no marker, so fixed values carry no flag byte. Each value is converted to the
    // dataset field's type: a Smallint into an Integer, the text "123" into an Integer, an Integer
    // into a String, and raw bytes of an unknown type into a Smallint. A D shorter or longer than
    // the Integer width must still keep the row in step.
    const QByteArray bytes = QByteArray::fromHex("06000000"
                                                 "02000000"
                                                 "0300"
                                                 "0500"
                                                 "53686f7274" // Integer with D=2
                                                 "08000000"
                                                 "0300"
                                                 "0400"
                                                 "4c6f6e67" // Integer with D=8
                                                 "02000000"
                                                 "0200"
                                                 "0500"
                                                 "536d616c6c" // Smallint into Integer
                                                 "05000000"
                                                 "0100"
                                                 "0400"
                                                 "54657874" // String "123" into Integer
                                                 "04000000"
                                                 "0300"
                                                 "0300"
                                                 "4e756d" // Integer into String
                                                 "03000000"
                                                 "6300"
                                                 "0300"
                                                 "4f6464" // type 99, D=3, raw into Smallint
                                                 "0102"
                                                 "0300000004000000"
                                                 "feff"
                                                 "0400000031323300"
                                                 "39300000"
                                                 "070809");
    load(data, bytes);
    EXPECT_EQ(rows(data), QStringList({"1|513|3|-2|123|12345|2055"}));
}

// A bound fixed-size field's buffer holds its type's width, whatever D says: many descriptors with
// a D near the stream's length must not each cost the stream's length in memory.
TEST(MemStreamLoad, FixedValueBufferIsBoundedByItsType)
{
    auto data = sqlQty();
    TField* qty = data->FindField(QStringLiteral("Qty"));
    struct Case
    {
        qint16 type;
        qint64 width;
    };
    // Each reader is given a declared size and a stream length far beyond any type's width.
    // valueBufferLength must still come out as the fixed width listed for that type.
    for (const Case& c : {Case{3, 4}, Case{6, 8}, Case{8, 34}, Case{23, 16}}) {
        const auto reader = TMemFieldReader::Create<TMemOrdinalFieldReader>(
            QStringLiteral("Qty"), qty, 0x40000000, c.type, qint64(1) << 31);
        EXPECT_EQ(reader->valueBufferLength(), c.width) << c.type;
    }
    // The bytes past the width are read past: the row's other values stay in step.
    const qint32 declared = 3 << 20;
    QByteArray bytes = QByteArray::fromHex("02000000");
    bytes += QByteArray::fromHex("0300") + QByteArray::fromHex("0300") + "Qty";
    // A descriptor is laid out as size, type, name length, name. Inserting after the 4-byte field
    // count therefore puts the size in front of Qty's type. Qty's name is written with length 3
    // and no zero byte.
    bytes.insert(4, reinterpret_cast<const char*>(&declared), 4);
    bytes += QByteArray::fromHex("14000000"
                                 "0100"
                                 "0300") +
             "SQL";
    for (int row = 0; row < 2; ++row) {
        // Only the first four bytes of each Qty value are the integer (40, then 41). The rest is
        // 0x7f filler that must be skipped. The SQL value follows in the old text layout: a size
        // of 4 that counts the zero, then "ab0" or "ab1".
        QByteArray value(declared, '\x7f');
        const qint32 qtyValue = 40 + row;
        std::memcpy(value.data(), &qtyValue, 4);
        bytes += value + QByteArray::fromHex("04000000") + QByteArray("ab") + char('0' + row) + '\0';
    }
    load(*data, bytes);
    EXPECT_EQ(rows(*data), QStringList({"1|ab0|40", "2|ab1|41"}));
}

TEST(MemStreamLoad, AutoIncValuesAreKeptAsLoaded)
{
    TMemData data;
    data.AddField(QStringLiteral("Id"), ftAutoInc);
    data.Open();
    load(
        data,
        MemStreamWriter(1.9, {{"Id", 12, 4}}).row({10}).row({5}).row({QVariant::fromValue(nullptr)}).bytes());
    // The loaded ids 10 and 5 are kept as they are, even out of order. The null id gets 11, one
    // above the largest id seen, not one above the last one loaded.
    EXPECT_EQ(rows(data), QStringList({"1|10", "2|5", "3|11"}));
    test::appendRow(data, {QVariant::fromValue(nullptr)});
    data.Last();
    // The next append continues from 12. The record number, 4, is counted separately from the
    // AutoInc value.
    EXPECT_EQ(data.FieldByName(QStringLiteral("Id"))->AsInteger(), 12);
    EXPECT_EQ(data.recIdField()->AsInteger(), 4);
}

TEST(MemStreamLoad, ReloadRenumbersRecordIds)
{
    auto data = sqlQty();
    const auto stream = [](int rows) {
        MemStreamWriter writer(1.9, {{"SQL", 1, 20}});
        for (int i = 0; i < rows; ++i)
            writer.row({QStringLiteral("row %1").arg(i)});
        return writer.bytes();
    };
    // The bookmark taken on the third of three rows still finds the third row, "row 2", after a
    // reload with four rows, because record ids start again from 1. After a reload with two rows
    // no third record exists, and GotoBookmark throws.
    load(*data, stream(3));
    data->Last();
    const TBookmark third = data->GetBookmark();
    load(*data, stream(4));
    data->GotoBookmark(third);
    EXPECT_EQ(data->FieldByName(QStringLiteral("SQL"))->AsString(), QStringLiteral("row 2"));
    load(*data, stream(2));
    EXPECT_THROW(data->GotoBookmark(third), MemDataError);
}

TEST(MemStreamLoad, LoadsFromTheDevicePositionAndLeavesItAfterTheRows)
{
    const QByteArray bytes = MemStreamWriter(std::nullopt, {{"Qty", 3, 4}}).row({7}).row({8}).bytes();
    QBuffer buffer;
    // The load must begin at the device's current position (6, just past "prefix") and stop
    // exactly after the last row, leaving pos equal to size.
    buffer.setData(QByteArray("prefix") + bytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(6);
    auto data = sqlQty();
    data->LoadFromStream(buffer);
    EXPECT_EQ(rows(*data), QStringList({"1|<null>|7", "2|<null>|8"}));
    EXPECT_EQ(buffer.pos(), buffer.size());
}

// A device that delivers its bytes a few at a time and cannot seek, like a pipe or a socket.
class TrickleDevice : public QIODevice
{
public:
    // The device opens itself, so it can be passed to LoadFromStream directly. Because
    // isSequential returns true, the device reports that it cannot seek.
    explicit TrickleDevice(QByteArray bytes) : m_bytes(std::move(bytes)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // n is the smallest of three numbers: the bytes requested, 7777, and the bytes left.
        // Values therefore straddle read boundaries. At the end n is 0, which QIODevice takes as
        // the end of the data.
        const qint64 n = std::min<qint64>({maxSize, 7777, m_bytes.size() - m_at});
        std::memcpy(data, m_bytes.constData() + m_at, static_cast<size_t>(n));
        m_at += n;
        return n;
    }
    // The device refuses all writes by returning -1.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_at = 0;
};

TEST(MemStreamLoad, SequentialDevice)
{
    for (std::optional<double> version : {std::optional<double>(), std::optional<double>(1.95)}) {
        SCOPED_TRACE(version ? "version 1.95" : "no version marker");
        MemStreamWriter writer(version, {{"SQL", 1, 100}, {"Qty", 3, 4}});
        // 30,000 rows span many 7,777-byte reads. The stream's D is 100, but the dataset's SQL
        // field holds 20, so the last value is cut to "update stock set qty" (20 characters) in
        // both bands.
        for (int i = 0; i < 30000; ++i)
            writer.row({QStringLiteral("update stock set qty = qty - %1").arg(i), i});
        TrickleDevice device(writer.bytes());
        auto data = sqlQty();
        data->LoadFromStream(device);
        ASSERT_EQ(data->RecordCount(), 30000);
        data->Last();
        EXPECT_EQ(data->FieldByName(QStringLiteral("Qty"))->AsInteger(), 29999);
        EXPECT_EQ(data->FieldByName(QStringLiteral("SQL"))->AsString(),
                  QStringLiteral("update stock set qty"));
    }
}

TEST(MemStreamLoad, RowAndMemoryCaps)
{
    MemStreamWriter writer(1.95, {{"SQL", 1, 20}});
    for (int i = 0; i < 10; ++i)
        writer.row({QStringLiteral("statement %1").arg(i)});
    struct Case
    {
        const char* name;
        qint64 rows;
        qint64 bytes;
        int keptAtMost; // rows stored before the cap stopped the load
    };
    // A row cap of 4 stops the load at no more than 4 rows. A 200-byte memory cap, with a row cap
    // of 1000 that is never reached, stops it somewhere between 1 and 9 of the 10 rows.
    for (const Case& c : {Case{"row cap", 4, 1 << 20, 4}, Case{"memory cap", 1000, 200, 9}}) {
        SCOPED_TRACE(c.name);
        auto data = sqlQty();
        data->setLoadLimits(c.rows, c.bytes);
        // Going over either limit throws the usual MemDataError. The rows stored before that point
        // stay, with the cursor on the first record.
        try {
            load(*data, writer.bytes());
            FAIL();
        } catch (const MemDataError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("The data is incorrect"));
        }
        EXPECT_GT(data->RecordCount(), 0);
        EXPECT_LE(data->RecordCount(), c.keptAtMost);
        EXPECT_FALSE(data->isLoading());
        EXPECT_EQ(data->RecNo(), 1);
    }
}

TEST(MemStreamLoad, HangAndHugeSizeStreamsFinishQuickly)
{
    auto le32 = [](qint32 v) -> QByteArray { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    // Builds a descriptor from the host bytes of its size (32-bit), type and name length (16-bit
    // each), followed by the name without a zero byte.
    auto descriptor = [&](qint32 size, qint16 type, const QByteArray& name) -> QByteArray {
        const qint16 length = static_cast<qint16>(name.size());
        QByteArray bytes = le32(size);
        bytes.append(reinterpret_cast<const char*>(&type), 2);
        bytes.append(reinterpret_cast<const char*>(&length), 2);
        return bytes + name;
    };
    const QByteArray ver = QByteArray("Ver") + QByteArray::fromHex("0000000000000040"); // 2.0
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    // These cases check three things: rows that take up no bytes must not keep the loader looping,
    // huge declared sizes must not be allocated or waited for, and negative sizes must not move
    // the reader backwards.
    const Case cases[] = {
        {"rows of zero bytes, unbound", le32(1) + descriptor(0, 3, "Nope") + "x"},
        {"rows of zero bytes, bound", le32(1) + descriptor(0, 3, "Qty") + "x"},
        {"empty unknown type", le32(2) + descriptor(0, 99, "a") + descriptor(0, 0, "b") + "xyz"},
        {"huge declared text",
         ver + le32(1) + descriptor(0x7fffffff, 1, "SQL") + "\x01" + le32(0x7fffffff) + "abc"},
        {"huge declared fixed", le32(1) + descriptor(0x7fffffff, 3, "Qty") + QByteArray(64, 'q')},
        {"huge unbound fixed", le32(1) + descriptor(0x7ffffff0, 6, "Gone") + QByteArray(64, 'q')},
        {"negative fixed", le32(1) + descriptor(-8, 3, "Gone") + QByteArray(64, 'q')},
        {"negative bound fixed", le32(1) + descriptor(-8, 3, "Qty") + QByteArray(64, 'q')},
        {"huge blob", le32(1) + descriptor(0, 13, "SQL") + le32(0x7fffffff) + "abc"},
        {"negative blob", le32(1) + descriptor(0, 13, "Gone") + le32(-5) + "abc"},
        {"huge old text", le32(1) + descriptor(20, 1, "SQL") + le32(0x7fffffff) + "abc"},
        {"huge wide text", le32(1) + descriptor(0x7fffffff, 20, "SQL") + le32(0x7fffffff) + "abc"},
        {"negative text size", le32(1) + descriptor(20, 1, "SQL") + le32(-3) + le32(-3) + le32(-3)},
    };
    for (const Case& c : cases) {
        auto data = sqlQty();
        QElapsedTimer timer;
        timer.start();
        // Throwing is allowed, but only with the usual message. Either way the load must finish
        // within 2 seconds and store no more than 3 rows.
        try {
            load(*data, c.bytes);
        } catch (const MemDataError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("The data is incorrect")) << c.name;
        }
        EXPECT_LT(timer.elapsed(), 2000) << c.name;
        EXPECT_LE(data->RecordCount(), 3) << c.name;
        // Reading back every field of every stored row must not fail after a guarded load.
        rows(*data); // every stored row reads back
    }
    QByteArray manyFields = le32(1000000);
    // A field count of one million, with only one descriptor behind it, must end in a
    // MemDataError.
    EXPECT_THROW(load(*sqlQty(), manyFields + descriptor(4, 3, "Qty") + le32(1)), MemDataError);
}

TEST(MemStreamLoad, ReportTellsAWholeStreamFromACutOne)
{
    const QByteArray whole = MemStreamWriter(2.0, {{"SQL", 1, 20}, {"Qty", 3, 4}})
                                 .row({"a", 1})
                                 .row({"b", 2})
                                 .row({"c", 3})
                                 .bytes();
    const QByteArray head = MemStreamWriter(2.0, {{"SQL", 1, 20}, {"Qty", 3, 4}}).bytes();
    QByteArray longName = head;
    // Offset 21 is "Ver" (3), the version (8), the field count (4), the first size (4) and the
    // first type (2). That is the first name length, and the bytes 0x00, 0x01 set it to 256.
    longName[3 + 8 + 4 + 4 + 2] = char(0x00); // the first name length: 256
    longName[3 + 8 + 4 + 4 + 2 + 1] = char(0x01);
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool complete;
        int rows;
        int fields;
        // complete is true when the stream ended on a boundary. problem names the place where
        // reading stopped. fields lists the descriptors that were read in full.
        const char* problem;
    } cases[] = {
        {"empty", QByteArray(), true, 0, 0, ""},
        {"descriptors only", head, true, 0, 2, ""},
        {"three whole rows", whole, true, 3, 2, ""},
        {"last row one byte short", whole.left(whole.size() - 1), false, 2, 2, "row 3"},
        {"last row cut in its text", whole.left(whole.size() - 6), false, 2, 2, "row 3"},
        {"cut inside the version", whole.left(5), false, 0, 0, "version"},
        {"cut inside a descriptor", whole.left(head.size() - 2), false, 0, 1, "descriptor 2 of 2"},
        {"name length above 255", longName + whole.mid(head.size()), false, 0, 0, "The data is incorrect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = sqlQty();
        QBuffer buffer;
        buffer.setData(c.bytes);
        buffer.open(QIODevice::ReadOnly);
        MemLoadReport report;
        try {
            data->LoadFromStream(buffer, &report);
        } catch (const MemDataError&) {
        }
        EXPECT_EQ(report.complete, c.complete);
        EXPECT_EQ(data->RecordCount(), c.rows);
        EXPECT_EQ(static_cast<int>(report.fields.size()), c.fields);
        EXPECT_TRUE(report.problem.contains(QString::fromLatin1(c.problem))) << report.problem.toStdString();
        // Only a report that holds both descriptors has a second entry to check for its name and
        // type number.
        if (c.fields == 2) {
            EXPECT_EQ(report.fields[1].name, "Qty");
            EXPECT_EQ(report.fields[1].typeNumber, 3);
        }
    }
}

} // namespace
} // namespace nv
