// The reader over a packet's bytes against DataPacket::fromBytes: the same fields, row states and
// cell values for every field type, Null and unassigned cells, and the same verdict on every packet
// cut short or with one byte changed (and on the corpus of malformed packets): what one refuses the
// other refuses too, and a malformed outer map with the same message at the same byte.
#include "foundation/data/DataPacketReader.h"

#include "foundation/core/Variant.h"
#include "foundation/data/DataPacket.h"
#include "foundation/data/DataPacketError.h"
#include "tests/support/Corpus.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <gtest/gtest.h>

using namespace nv;

namespace {

// Builds one field per type from FirstFieldType to LastFieldType, named F plus the type number,
// size 10 and Required. Value k goes to the k-th type, so the list must follow the type numbering.
// The rows are values, all Null, then values again, so rows read after an all-Null row are checked
// too. The typed-accessor test indexes columns as type number minus one, which matches this order
// because String, the first value, is type 1.
DataPacket everyTypePacket()
{
    const QVariantList values = {QStringLiteral("O'Neil 商品"),
                                 int(-32768),
                                 int(2147483647),
                                 int(65535),
                                 true,
                                 -1.25e-300,
                                 QVariant::fromValue(Currency{-922337203685477LL}),
                                 QStringLiteral("-12345.5678"),
                                 QDate(2005, 1, 1),
                                 QTime(13, 5, 9, 120),
                                 QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::LocalTime),
                                 int(1),
                                 QByteArray("\x00\xff\x01", 3),
                                 QStringLiteral("line1\r\nline2"),
                                 QByteArray("GIF89a"),
                                 QStringLiteral("{\\rtf1}"),
                                 QByteArray(1, '\0'),
                                 QByteArray("ole"),
                                 QByteArray(300, 'x'),
                                 QString(40, QChar(0x4E2D)),
                                 qlonglong(std::numeric_limits<qint64>::min()),
                                 QStringLiteral("{21EC2020-3AEA-1069-A2DD-08002B30309D}"),
                                 QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::LocalTime),
                                 QStringLiteral("0.000000000000000000000001")};
    QList<PacketField> fields;
    QVariantList nulls;
    for (int t = FirstFieldType; t <= LastFieldType; ++t) {
        fields.append({QStringLiteral("F%1").arg(t), FieldType(t), 10, PacketField::Required});
        nulls.append(VarNull());
    }
    DataPacket packet(fields);
    packet.addRow(values);
    packet.addRow(nulls);
    packet.addRow(values);
    return packet;
}

// A delta with one row in each of the four states. The Modified row mixes unassigned cells
// (VarEmpty, for ID and Price) with a Null (Qty), so the reader must keep the two apart.
QByteArray deltaBytes()
{
    DataPacket delta({{"ID", FieldType::Integer, 0, 0},
                      {"Name", FieldType::String, 20, 0},
                      {"Qty", FieldType::Float, 0, 0},
                      {"Price", FieldType::Currency, 0, 0}},
                     true);
    delta.addRow(RowState::Original, {7, QStringLiteral("old"), 1.0, QVariant::fromValue(Currency{125000})});
    delta.addRow(RowState::Modified, {VarEmpty(), QStringLiteral("abc"), VarNull(), VarEmpty()});
    delta.addRow(RowState::Inserted, {8, QStringLiteral("x"), VarNull(), VarNull()});
    delta.addRow(RowState::Deleted, {9, VarNull(), VarNull(), VarNull()});
    return delta.toBytes();
}

// Reads every row; the reader's verdict on the packet.
bool readerTakes(const QByteArray& bytes)
{
    // Reads every row so a fault in a late cell still counts as a refusal, not only faults in the
    // header.
    try {
        DataPacketReader reader(bytes);
        while (reader.next()) {
        }
        return true;
    } catch (const DataPacketError&) {
        return false;
    }
}

// Decodes the whole packet, so any malformed part throws.
bool packetTakes(const QByteArray& bytes)
{
    try {
        DataPacket::fromBytes(bytes);
        return true;
    } catch (const DataPacketError&) {
        return false;
    }
}

// The message each refuses the packet with; empty when it takes it.
QString readerRefusal(const QByteArray& bytes)
{
    try {
        DataPacketReader reader(bytes);
        while (reader.next()) {
        }
        return QString();
    } catch (const DataPacketError& e) {
        return e.message();
    }
}

QString packetRefusal(const QByteArray& bytes)
{
    try {
        DataPacket::fromBytes(bytes);
        return QString();
    } catch (const DataPacketError& e) {
        return e.message();
    }
}

// Pieces of hand-made packets: a short text, a small map or array header, a one-byte integer.
QByteArray str(QByteArrayView text)
{
    // MessagePack short text: header 0xa0 ORed with the byte length. Only texts under 32 bytes
    // fit; str("rows") gives 0xa4 then the four letters.
    return char(0xa0 | text.size()) + text.toByteArray();
}
QByteArray map(int entries)
{
    // Short map header, good for fewer than 16 entries.
    return QByteArray(1, char(0x80 | entries));
}
QByteArray array(int elements)
{
    // Short array header, good for fewer than 16 elements.
    return QByteArray(1, char(0x90 | elements));
}
QByteArray integer(int n)
{
    // One byte holding a small non-negative integer (0 to 127), so integer(7) is the single byte
    // 7.
    return QByteArray(1, char(n));
}

// Checks that the reader's header agrees with the decoded packet: fields, delta flag and row
// count. It then walks all rows twice with a rewind between the passes. The second pass proves
// rewind returns to the first row with the same answers.
void expectSameAsPacket(const QByteArray& bytes)
{
    const DataPacket packet = DataPacket::fromBytes(bytes);
    DataPacketReader reader(bytes);
    ASSERT_EQ(reader.fields(), packet.fields());
    ASSERT_EQ(reader.isDelta(), packet.isDelta());
    ASSERT_EQ(reader.rowCount(), packet.rowCount());
    for (int pass = 0; pass < 2; ++pass) {
        for (int r = 0; r < packet.rowCount(); ++r) {
            ASSERT_TRUE(reader.next());
            ASSERT_EQ(reader.row(), r);
            // Row states exist only in deltas, so they are compared only there.
            if (packet.isDelta()) {
                EXPECT_EQ(reader.rowState(), packet.rowState(r));
            }
            for (int c = 0; c < packet.fieldCount(); ++c) {
                SCOPED_TRACE("row " + std::to_string(r) + ", field " + packet.field(c).name.toStdString());
                const QVariant expected = packet.value(r, c);
                const QVariant got = reader.value(c);
                // The meta type is checked as well, since QVariant equality treats numbers of
                // different types as equal when their values match.
                EXPECT_EQ(got.metaType(), expected.metaType());
                EXPECT_EQ(got, expected);
                EXPECT_EQ(reader.isNull(c), VarIsNull(expected));
                // Unassigned cells must be told apart from Null ones, matching VarEmpty and
                // VarNull in the packet.
                EXPECT_EQ(reader.isUnassigned(c), VarIsEmpty(expected));
            }
        }
        // After the last row, next returns false, and rewind then starts the second pass.
        EXPECT_FALSE(reader.next());
        reader.rewind();
    }
}

} // namespace

// Covers every field type, a delta with all four row states, and a delta with no rows at all.
TEST(DataPacketReader, GivesWhatThePacketGivesForEveryFieldTypeAndInDeltas)
{
    expectSameAsPacket(everyTypePacket().toBytes());
    expectSameAsPacket(deltaBytes());
    expectSameAsPacket(DataPacket({{"A", FieldType::Integer, 0, 0}}, true).toBytes());
}

// A text that begins with a byte-order mark keeps it, in the reader as in the packet; so a date
// sent with one is refused by both.
TEST(DataPacketReader, ALeadingByteOrderMarkIsPartOfTheText)
{
    // U+FEFF in front of an ISO date. As a string field it must come back with the mark kept.
    const QString marked = QChar(0xFEFF) + QStringLiteral("2005-01-01");
    DataPacket packet({{QStringLiteral("Day"), FieldType::String, 20, 0}});
    packet.addRow({marked});
    expectSameAsPacket(packet.toBytes());
    DataPacketReader reader(packet.toBytes());
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.text(0), marked);

    // The same packet with the field's type changed to a date.
    QByteArray asDate = packet.toBytes();
    // The "type" key (short-text header 0xa4 plus its four letters) followed by the one-byte type
    // number. Swapping it retypes the only field without moving any other byte. The count check
    // makes sure no other spot in the packet matches.
    const QByteArray typeKey = QByteArray("\xA4type", 5) + char(int(FieldType::String));
    ASSERT_EQ(asDate.count(typeKey), 1);
    asDate.replace(typeKey, QByteArray(QByteArray("\xA4type", 5) + char(int(FieldType::Date))));
    // As a Date field, the marked text is not a valid date, and both decoders must refuse it.
    EXPECT_FALSE(packetTakes(asDate));
    EXPECT_FALSE(readerTakes(asDate));
}

// Column index is the type number minus one, as everyTypePacket lays them out. integer() on
// Currency gives the scaled whole number, while real() divides by 10000: -922337203685477 becomes
// -92233720368.5477. utf8() hands back the stored UTF-8 bytes, and a Date cell is stored as ISO
// text. On the all-Null second row, utf8 is empty and integer gives 0.
TEST(DataPacketReader, TypedCellsWithoutValues)
{
    DataPacketReader reader(everyTypePacket().toBytes());
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.integer(int(FieldType::Smallint) - 1), -32768);
    EXPECT_EQ(reader.integer(int(FieldType::Boolean) - 1), 1);
    EXPECT_EQ(reader.integer(int(FieldType::Currency) - 1), -922337203685477LL);
    EXPECT_DOUBLE_EQ(reader.real(int(FieldType::Currency) - 1), -92233720368.5477);
    EXPECT_DOUBLE_EQ(reader.real(int(FieldType::Float) - 1), -1.25e-300);
    EXPECT_EQ(reader.utf8(int(FieldType::String) - 1), QByteArrayView("O'Neil \xE5\x95\x86\xE5\x93\x81"));
    EXPECT_EQ(reader.utf8(int(FieldType::Date) - 1), QByteArrayView("2005-01-01"));
    EXPECT_EQ(reader.binary(int(FieldType::Blob) - 1), QByteArrayView("\x00\xff\x01", 3));
    ASSERT_TRUE(reader.next());
    EXPECT_TRUE(reader.isNull(0));
    EXPECT_TRUE(reader.utf8(0).isEmpty());
    EXPECT_EQ(reader.integer(2), 0);
}

// For both packets, every prefix and a packet with one byte appended must be refused by the
// reader. Every byte is then replaced with each of eight values, and the reader and DataPacket
// must give the same verdict each time. The same holds for every corpus entry.
TEST(DataPacketReader, RefusesWhatThePacketRefuses)
{
    for (const QByteArray& valid : {everyTypePacket().toBytes(), deltaBytes()}) {
        for (qsizetype cut = 0; cut < valid.size(); ++cut)
            ASSERT_FALSE(readerTakes(valid.left(cut))) << "cut at " << cut;
        ASSERT_FALSE(readerTakes(valid + char(0xc0))) << "a stray byte after the packet";
        for (qsizetype at = 0; at < valid.size(); ++at) {
            const uchar was = uchar(valid[at]);
            for (const uchar to : {uchar(0x00), uchar(0xff), uchar(0xc0), uchar(0xc7), uchar(was ^ 0x01),
                                   uchar(was + 1), uchar(0xdd), uchar(0x7f)}) {
                // A replacement equal to the original byte would leave the valid packet unchanged,
                // so it is skipped.
                if (to == was)
                    continue;
                QByteArray changed = valid;
                changed[at] = char(to);
                ASSERT_EQ(readerTakes(changed), packetTakes(changed))
                    << "byte " << at << " changed from " << int(was) << " to " << int(to);
            }
        }
    }
    // An empty corpus would let the loop below pass without checking anything.
    const QList<test::CorpusEntry> corpus = test::loadCorpus(QStringLiteral("foundation/data"));
    ASSERT_FALSE(corpus.isEmpty());
    for (const test::CorpusEntry& entry : corpus)
        EXPECT_EQ(readerTakes(entry.bytes), packetTakes(entry.bytes)) << entry.name.toStdString();
}

// Packets are assembled from the helpers: fieldA is one Integer field named A (type 3), and oneRow
// is one row holding 7. For each case, DataPacket's message must start with "data packet:
// <refusal> at byte ", and the reader's message must match it exactly, byte offset included.
TEST(DataPacketReader, RefusesAMalformedOuterMapWithThePacketsMessage)
{
    // The three keys the outer map knows, as short texts.
    const QByteArray fields = str("fields"), rows = str("rows"), states = str("states");
    // One Integer field "A", and a row of it.
    const QByteArray fieldA = array(1) + map(2) + str("name") + str("A") + str("type") + integer(3);
    const QByteArray oneRow = array(1) + array(1) + integer(7);
    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* refusal; // what the message says, before its byte offset
    } cases[] = {
        {"not a map", array(0), "map expected"},
        {"a key that is no text", map(1) + integer(1) + array(0), "map key must be text"},
        {"fields twice", map(3) + fields + fieldA + rows + oneRow + fields + fieldA, "fields given twice"},
        {"rows twice", map(3) + fields + fieldA + rows + oneRow + rows + oneRow, "rows given twice"},
        {"states twice",
         map(4) + fields + fieldA + rows + oneRow + states + array(1) + integer(1) + states + array(1) +
             integer(1),
         "states given twice"},
        {"a byte after the map", map(2) + fields + fieldA + rows + oneRow + QByteArray(1, char(0xc0)),
         "stray bytes after the packet"},
        {"no rows", map(1) + fields + fieldA, "a packet needs fields and rows"},
        {"no fields", map(1) + rows + array(0), "a packet needs fields and rows"},
        {"a field without a type",
         map(2) + fields + array(1) + map(1) + str("name") + str("A") + rows + array(0),
         "a field needs a name and a type"},
        {"rows nested past the depth skipped",
         map(2) + fields + fieldA + rows + array(1) + array(1) + array(1) + array(1) + integer(7),
         "values nested too deeply"},
        {"rows that are no array", map(2) + fields + fieldA + rows + integer(7), "array expected"},
        // Both are no array: the states are looked at first.
        {"rows and states that are no arrays",
         map(3) + fields + fieldA + rows + integer(7) + states + integer(7), "array expected"},
        {"more states than rows",
         map(3) + fields + fieldA + rows + oneRow + states + array(2) + integer(1) + integer(1),
         "2 row states for 1 rows"},
        {"states before the fields, fewer than the rows",
         map(3) + states + array(0) + rows + oneRow + fields + fieldA, "0 row states for 1 rows"},
        {"row state 5", map(3) + fields + fieldA + rows + oneRow + states + array(1) + integer(5),
         "row state 5 is not one of 1 to 4"},
    };
    // Comparing the reader's full message, not just its prefix, checks that both stop at the same
    // byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString refusal = packetRefusal(c.bytes);
        EXPECT_TRUE(
            refusal.startsWith(QStringLiteral("data packet: %1 at byte ").arg(QLatin1String(c.refusal))))
            << refusal.toStdString();
        EXPECT_EQ(readerRefusal(c.bytes).toStdString(), refusal.toStdString());
    }
}
