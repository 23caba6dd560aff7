// The data packet: every field type survives encoding and decoding, deltas keep their row states and
// the difference between Null and unassigned, values that do not fit are refused with a message
// naming the field, and the decoder refuses every malformed or cut-short packet.
#include "foundation/data/DataPacket.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataPacketError.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <gtest/gtest.h>
#include <msgpack.hpp>

using namespace nv;

namespace {

// One field type paired with a value that decodes back to exactly itself.
struct TypeCase
{
    FieldType type;
    QVariant value; // in the form the decoder hands out
};

// One case for each of the 24 types, with edge values: the Smallint minimum, the Integer maximum,
// the Word maximum, the Largeint minimum, the years 1 and 9999, a 70000-byte binary longer than
// 65535 bytes, 300 wide characters, and a BCD with 24 decimal places.
QList<TypeCase> everyTypeCases()
{
    return {
        {FieldType::String, QStringLiteral("O'Neil 商品")},
        {FieldType::Smallint, QVariant(int(-32768))},
        {FieldType::Integer, QVariant(int(2147483647))},
        {FieldType::Word, QVariant(int(65535))},
        {FieldType::Boolean, QVariant(true)},
        {FieldType::Float, QVariant(-1.25e-300)},
        {FieldType::Currency, QVariant::fromValue(Currency{-922337203685477LL})},
        {FieldType::BCD, QStringLiteral("-12345678901234.5678")},
        {FieldType::Date, QDate(2005, 1, 1)},
        {FieldType::Time, QTime(13, 5, 9, 120)},
        {FieldType::DateTime, QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::LocalTime)},
        {FieldType::AutoInc, QVariant(int(1))},
        {FieldType::Blob, QByteArray("\x00\xff\x01", 3)},
        {FieldType::Memo, QStringLiteral("line1\r\nline2")},
        {FieldType::Graphic, QByteArray("GIF89a")},
        {FieldType::FmtMemo, QStringLiteral("{\\rtf1}")},
        {FieldType::ParadoxOle, QByteArray(1, '\0')},
        {FieldType::DBaseOle, QByteArray("ole")},
        {FieldType::TypedBinary, QByteArray(70000, 'x')},
        {FieldType::WideString, QString(300, QChar(0x4E2D))},
        {FieldType::Largeint, QVariant(qlonglong(std::numeric_limits<qint64>::min()))},
        {FieldType::Guid, QStringLiteral("{21EC2020-3AEA-1069-A2DD-08002B30309D}")},
        {FieldType::TimeStamp, QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::LocalTime)},
        {FieldType::FMTBcd, QStringLiteral("0.000000000000000000000001")},
    };
}

// Fields are named F plus the type number, with size 10 and Required. Row 0 holds the values and
// row 1 is all Null.
DataPacket everyTypePacket()
{
    QList<PacketField> fields;
    QVariantList values, nulls;
    for (const TypeCase& c : everyTypeCases()) {
        fields.append({QStringLiteral("F%1").arg(int(c.type)), c.type, 10, PacketField::Required});
        values.append(c.value);
        nulls.append(VarNull());
    }
    DataPacket packet(fields);
    packet.addRow(values);
    packet.addRow(nulls);
    return packet;
}

} // namespace

// Each field definition must survive unchanged, each value must keep both its meta type and its
// value, and each Null must stay Null.
TEST(DataPacket, EveryFieldTypeRoundTripsWithItsValueAndNull)
{
    const DataPacket packet = everyTypePacket();
    ASSERT_EQ(packet.fieldCount(), 24);
    const DataPacket decoded = DataPacket::fromBytes(packet.toBytes());
    ASSERT_EQ(decoded.fieldCount(), 24);
    ASSERT_EQ(decoded.rowCount(), 2);
    EXPECT_FALSE(decoded.isDelta());
    for (int c = 0; c < 24; ++c) {
        SCOPED_TRACE(packet.field(c).name.toStdString());
        EXPECT_EQ(decoded.field(c), packet.field(c));
        EXPECT_EQ(decoded.value(0, c).metaType(), packet.value(0, c).metaType());
        EXPECT_EQ(decoded.value(0, c), packet.value(0, c));
        EXPECT_TRUE(VarIsNull(decoded.value(1, c)));
    }
}

// Each of the four row states must survive the round trip. In the Modified row, the unassigned ID
// stays unassigned and the Null Qty stays Null, while the Name keeps its text.
TEST(DataPacket, DeltaKeepsRowStatesAndTellsUnassignedFromNull)
{
    DataPacket delta({{"ID", FieldType::Integer, 0, 0},
                      {"Name", FieldType::String, 20, 0},
                      {"Qty", FieldType::Float, 0, 0}},
                     true);
    delta.addRow(RowState::Original, {7, QStringLiteral("old"), 1.0});
    delta.addRow(RowState::Modified, {VarEmpty(), QStringLiteral("abc"), VarNull()});
    delta.addRow(RowState::Inserted, {8, QStringLiteral("x"), VarNull()});
    delta.addRow(RowState::Deleted, {9, VarNull(), VarNull()});

    const DataPacket decoded = DataPacket::fromBytes(delta.toBytes());
    ASSERT_TRUE(decoded.isDelta());
    ASSERT_EQ(decoded.rowCount(), 4);
    EXPECT_EQ(decoded.rowState(0), RowState::Original);
    EXPECT_EQ(decoded.rowState(1), RowState::Modified);
    EXPECT_EQ(decoded.rowState(2), RowState::Inserted);
    EXPECT_EQ(decoded.rowState(3), RowState::Deleted);
    EXPECT_TRUE(VarIsEmpty(decoded.value(1, 0)));
    EXPECT_TRUE(VarIsNull(decoded.value(1, 2)));
    EXPECT_EQ(decoded.value(1, 1).toString(), QStringLiteral("abc"));

    // An empty delta is still a delta.
    EXPECT_TRUE(
        DataPacket::fromBytes(DataPacket({{"ID", FieldType::Integer, 0, 0}}, true).toBytes()).isDelta());
}

// Encoding converts to the field's type and decoding hands out that form. A qlonglong 42 and a
// 42.0 both become int 42. "12.3400" becomes Currency 123400 and 0.1 becomes 1000, so Currency
// holds the value times 10000. A date-and-time text used for a Date keeps only the day. An int 12
// in a String field becomes "12".
TEST(DataPacket, EncodingConvertsDatabaseValuesToTheFieldType)
{
    // The forms the database drivers hand out for these columns.
    struct Case
    {
        FieldType type;
        QVariant given;
        QVariant decoded;
    } cases[] = {
        {FieldType::Integer, QVariant(qlonglong(42)), QVariant(42)},
        {FieldType::Integer, QVariant(42.0), QVariant(42)},
        {FieldType::Boolean, QVariant(qlonglong(1)), QVariant(true)},
        {FieldType::Currency, QStringLiteral("12.3400"), QVariant::fromValue(Currency{123400})},
        {FieldType::Currency, QVariant(0.1), QVariant::fromValue(Currency{1000})},
        {FieldType::BCD, QVariant(2.5), QStringLiteral("2.5")},
        {FieldType::DateTime, QStringLiteral("2024-02-29 08:30:00"),
         QDateTime(QDate(2024, 2, 29), QTime(8, 30), Qt::LocalTime)},
        {FieldType::Date, QStringLiteral("2024-02-29 08:30:00"), QDate(2024, 2, 29)},
        {FieldType::Time, QStringLiteral("08:30"), QTime(8, 30)},
        {FieldType::String, QVariant(12), QStringLiteral("12")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fieldTypeName(c.type).toStdString() + " from " + c.given.toString().toStdString());
        DataPacket packet({{"F", c.type, 0, 0}});
        packet.addRow({c.given});
        EXPECT_EQ(DataPacket::fromBytes(packet.toBytes()).value(0, 0), c.decoded);
    }
}

// Each value is accepted by addRow, and toBytes then refuses it. 40000 is above the Smallint
// range, -1 is below Word, and "abc" and 2.5 are not whole numbers. Month 13 is no date and
// "maybe" is no boolean. "1e5" is an exponent form, which BCD text does not take. An int is no
// blob. A 20-digit amount does not fit a Currency. The message must quote the field's name.
TEST(DataPacket, ValuesThatDoNotFitTheirFieldAreRefusedNamingTheField)
{
    struct Case
    {
        FieldType type;
        QVariant value;
    } cases[] = {
        {FieldType::Smallint, 40000},
        {FieldType::Word, -1},
        {FieldType::Integer, QStringLiteral("abc")},
        {FieldType::Integer, 2.5},
        {FieldType::Date, QStringLiteral("2024-13-01")},
        {FieldType::Boolean, QStringLiteral("maybe")},
        {FieldType::BCD, QStringLiteral("1e5")},
        {FieldType::Blob, 5},
        {FieldType::Currency, QStringLiteral("99999999999999999999")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fieldTypeName(c.type).toStdString() + " from " + c.value.toString().toStdString());
        DataPacket packet({{"Amount", c.type, 0, 0}});
        packet.addRow({c.value});
        try {
            packet.toBytes();
            // Reached only when toBytes encoded a value it should have refused.
            ADD_FAILURE() << "accepted";
        } catch (const DataPacketError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("\"Amount\""))) << e.what();
        }
    }
}

// Every prefix shorter than the full packet, including the empty one, must throw, and so must one
// extra zero byte after a complete packet.
TEST(DataPacket, DecoderRefusesEveryCutShortPacketAndStrayBytes)
{
    const QByteArray bytes = everyTypePacket().toBytes();
    for (qsizetype n = 0; n < bytes.size(); ++n)
        EXPECT_THROW(DataPacket::fromBytes(bytes.left(n)), DataPacketError) << "prefix of " << n << " bytes";
    EXPECT_THROW(DataPacket::fromBytes(bytes + '\0'), DataPacketError);
}

namespace {

// Hand-written packets, for what our encoder never produces.
struct Sink
{
    // The output buffer msgpack::packer writes into through write(data, size).
    QByteArray out;
    void write(const char* data, size_t size) { out.append(data, qsizetype(size)); }
};

// Runs body against a fresh packer and returns the bytes it wrote, for building packets the
// encoder itself would never make.
QByteArray packet(const std::function<void(msgpack::packer<Sink>&)>& body)
{
    Sink sink;
    msgpack::packer<Sink> p(sink);
    body(p);
    return sink.out;
}

// A field map with only name and type. Size and flags are left out, and the decoder then takes
// size as 0.
void field(msgpack::packer<Sink>& p, const char* name, int type)
{
    p.pack_map(2);
    p.pack(std::string("name"));
    p.pack(std::string(name));
    p.pack(std::string("type"));
    p.pack(type);
}

} // namespace

// Each case must throw DataPacketError, not crash or succeed. Type 25 lies past the 24 types. A
// row shorter than the field list, 70000 in a Smallint, and the text "1" in an Integer field are
// refused: decoding does not convert values as encoding does. An empty extension value stands for
// unassigned and is allowed only in deltas. February 30 is no date. The hex cases announce counts
// and lengths far past the input, and the last one nests a hundred levels under an unknown key.
TEST(DataPacket, DecoderRefusesMalformedPackets)
{
    struct Case
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"not a map", packet([](auto& p) { p.pack_array(0); })},
        {"no rows", packet([](auto& p) {
             p.pack_map(1);
             p.pack(std::string("fields"));
             p.pack_array(0);
         })},
        {"type 25", packet([](auto& p) {
             p.pack_map(2);
             p.pack(std::string("fields"));
             p.pack_array(1);
             field(p, "A", 25);
             p.pack(std::string("rows"));
             p.pack_array(0);
         })},
        {"field without type", packet([](auto& p) {
             p.pack_map(2);
             p.pack(std::string("fields"));
             p.pack_array(1);
             p.pack_map(1);
             p.pack(std::string("name"));
             p.pack(std::string("A"));
             p.pack(std::string("rows"));
             p.pack_array(0);
         })},
        {"row too short", packet([](auto& p) {
             p.pack_map(2);
             p.pack(std::string("fields"));
             p.pack_array(2);
             field(p, "A", 3);
             field(p, "B", 3);
             p.pack(std::string("rows"));
             p.pack_array(1);
             p.pack_array(1);
             p.pack(1);
         })},
        {"smallint out of range", packet([](auto& p) {
             p.pack_map(2);
             p.pack(std::string("fields"));
             p.pack_array(1);
             field(p, "A", 2);
             p.pack(std::string("rows"));
             p.pack_array(1);
             p.pack_array(1);
             p.pack(70000);
         })},
        {"text in an integer field", packet([](auto& p) {
             p.pack_map(2);
             p.pack(std::string("fields"));
             p.pack_array(1);
             field(p, "A", 3);
             p.pack(std::string("rows"));
             p.pack_array(1);
             p.pack_array(1);
             p.pack(std::string("1"));
         })},
        {"unassigned outside a delta", packet([](auto& p) {
             p.pack_map(2);
             p.pack(std::string("fields"));
             p.pack_array(1);
             field(p, "A", 3);
             p.pack(std::string("rows"));
             p.pack_array(1);
             p.pack_array(1);
             p.pack_ext(0, 0);
         })},
        {"fewer states than rows", packet([](auto& p) {
             p.pack_map(3);
             p.pack(std::string("fields"));
             p.pack_array(1);
             field(p, "A", 3);
             p.pack(std::string("rows"));
             p.pack_array(1);
             p.pack_array(1);
             p.pack(1);
             p.pack(std::string("states"));
             p.pack_array(0);
         })},
        {"row state 5", packet([](auto& p) {
             p.pack_map(3);
             p.pack(std::string("fields"));
             p.pack_array(1);
             field(p, "A", 3);
             p.pack(std::string("rows"));
             p.pack_array(1);
             p.pack_array(1);
             p.pack(1);
             p.pack(std::string("states"));
             p.pack_array(1);
             p.pack(5);
         })},
        {"invalid UTF-8", packet([](auto& p) {
             p.pack_map(2);
             p.pack(std::string("fields"));
             p.pack_array(1);
             field(p, "\xc3\x28", 1);
             p.pack(std::string("rows"));
             p.pack_array(0);
         })},
        {"bad date text", packet([](auto& p) {
             p.pack_map(2);
             p.pack(std::string("fields"));
             p.pack_array(1);
             field(p, "A", 9);
             p.pack(std::string("rows"));
             p.pack_array(1);
             p.pack_array(1);
             p.pack(std::string("2024-02-30"));
         })},
        {"array count far beyond the data", QByteArray::fromHex("81a6726f7773ddffffffff")},
        {"text length far beyond the data", QByteArray::fromHex("81dbffffffff")},
        {"map count far beyond the data", QByteArray::fromHex("dfffffffff")},
        {"deeply nested unknown key",
         QByteArray::fromHex("81a178") + QByteArray(100, char(0x91)) + QByteArray(1, char(0xc0))},
    };
    // The case name is printed when a packet is not refused.
    for (const Case& c : cases)
        EXPECT_THROW(DataPacket::fromBytes(c.bytes), DataPacketError) << c.what;
}

// Texts come back exactly as sent, whatever their characters take in UTF-8: a leading byte order mark
// is a character of the text, characters outside the basic plane are two units, an empty text stays.
TEST(DataPacket, TextsComeBackExactlyAsSent)
{
    // The texts are an empty one, one led by U+FEFF, CJK characters, characters outside the basic
    // plane (surrogate pairs in QString), and 3000 CJK characters. Comparing sizes as well as
    // contents would catch a surrogate pair or the mark being dropped or merged.
    const QString texts[] = {QString(), QString(QChar(0xFEFF)) + QStringLiteral("bom"),
                             QStringLiteral("商品名称"), QString::fromUcs4(U"\U0001F600 \U00020000 x"),
                             QString(3000, QChar(0x4E2D))};
    DataPacket packet({{"T", FieldType::WideString, 0, 0}});
    for (const QString& text : texts)
        packet.addRow({text});
    const DataPacket back = DataPacket::fromBytes(packet.toBytes());
    ASSERT_EQ(back.rowCount(), int(std::size(texts)));
    for (int r = 0; r < back.rowCount(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(back.value(r, 0).toString(), texts[r]);
        EXPECT_EQ(back.value(r, 0).toString().size(), texts[r].size());
    }
}

// The rows come before the fields, and an unknown "comment" key holds a nested map and array that
// must be skipped whole. Field A has type 2, the Smallint type, so -5 must decode as int -5. With
// no size key, the size is 0.
TEST(DataPacket, DecoderTakesKeysInAnyOrderAndSkipsUnknownOnes)
{
    const QByteArray bytes = packet([](auto& p) {
        p.pack_map(3);
        p.pack(std::string("rows"));
        p.pack_array(1);
        p.pack_array(1);
        p.pack(-5);
        p.pack(std::string("comment"));
        p.pack_map(1);
        p.pack(std::string("x"));
        p.pack_array(2);
        p.pack_nil();
        p.pack(1.5);
        p.pack(std::string("fields"));
        p.pack_array(1);
        field(p, "A", 2);
    });
    const DataPacket decoded = DataPacket::fromBytes(bytes);
    ASSERT_EQ(decoded.rowCount(), 1);
    EXPECT_EQ(decoded.value(0, 0), QVariant(-5));
    EXPECT_EQ(decoded.field(0).size, 0);
}

// The worked example of docs/datapacket.md, byte for byte.
TEST(DataPacket, WorkedExampleOfTheDocumentation)
{
    // ID carries the Required flag, which shows as flags 2 in the expected bytes. The Null in row
    // 2 is written as nil. The rows use a 32-bit array count even for two rows, while the fields
    // use the short header.
    DataPacket example(
        {{"ID", FieldType::Integer, 0, PacketField::Required}, {"Name", FieldType::String, 20, 0}});
    example.addRow({7, QStringLiteral("abc")});
    example.addRow({8, VarNull()});
    const QByteArray expected = QByteArray::fromHex("82" // map of 2
                                                    "a6"
                                                    "6669656c6473" // "fields"
                                                    "92"           // array of 2 fields
                                                    "84"
                                                    "a46e616d65"
                                                    "a24944" // {"name": "ID",
                                                    "a474797065"
                                                    "03" //  "type": 3,
                                                    "a473697a65"
                                                    "00" //  "size": 0,
                                                    "a5666c616773"
                                                    "02" //  "flags": 2}
                                                    "84"
                                                    "a46e616d65"
                                                    "a44e616d65" // {"name": "Name",
                                                    "a474797065"
                                                    "01" //  "type": 1,
                                                    "a473697a65"
                                                    "14" //  "size": 20,
                                                    "a5666c616773"
                                                    "00" //  "flags": 0}
                                                    "a4"
                                                    "726f7773"   // "rows"
                                                    "dd00000002" // array of 2 rows (32-bit count)
                                                    "92"
                                                    "07"
                                                    "a3616263" // [7, "abc"]
                                                    "92"
                                                    "08"
                                                    "c0"); // [8, nil]
    // Comparing spaced hex text makes a failure show the bytes that differ.
    EXPECT_EQ(example.toBytes().toHex(' '), expected.toHex(' '));
}
