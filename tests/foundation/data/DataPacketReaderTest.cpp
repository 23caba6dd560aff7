// The reader over a packet's bytes against DataPacket::fromBytes: the same fields, row states and
// cell values for every field type, Null and unassigned cells, and the same verdict on every packet
// cut short or with one byte changed (and on the corpus of malformed packets): what one refuses the
// other refuses too.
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
    try {
        DataPacketReader reader(bytes);
        while (reader.next()) {
        }
        return true;
    } catch (const DataPacketError&) {
        return false;
    }
}

bool packetTakes(const QByteArray& bytes)
{
    try {
        DataPacket::fromBytes(bytes);
        return true;
    } catch (const DataPacketError&) {
        return false;
    }
}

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
            if (packet.isDelta()) {
                EXPECT_EQ(reader.rowState(), packet.rowState(r));
            }
            for (int c = 0; c < packet.fieldCount(); ++c) {
                SCOPED_TRACE("row " + std::to_string(r) + ", field " + packet.field(c).name.toStdString());
                const QVariant expected = packet.value(r, c);
                const QVariant got = reader.value(c);
                EXPECT_EQ(got.metaType(), expected.metaType());
                EXPECT_EQ(got, expected);
                EXPECT_EQ(reader.isNull(c), VarIsNull(expected));
                EXPECT_EQ(reader.isUnassigned(c), VarIsEmpty(expected));
            }
        }
        EXPECT_FALSE(reader.next());
        reader.rewind();
    }
}

} // namespace

TEST(DataPacketReader, GivesWhatThePacketGivesForEveryFieldTypeAndInDeltas)
{
    expectSameAsPacket(everyTypePacket().toBytes());
    expectSameAsPacket(deltaBytes());
    expectSameAsPacket(DataPacket({{"A", FieldType::Integer, 0, 0}}, true).toBytes());
}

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
                if (to == was)
                    continue;
                QByteArray changed = valid;
                changed[at] = char(to);
                ASSERT_EQ(readerTakes(changed), packetTakes(changed))
                    << "byte " << at << " changed from " << int(was) << " to " << int(to);
            }
        }
    }
    const QList<test::CorpusEntry> corpus = test::loadCorpus(QStringLiteral("foundation/data"));
    ASSERT_FALSE(corpus.isEmpty());
    for (const test::CorpusEntry& entry : corpus)
        EXPECT_EQ(readerTakes(entry.bytes), packetTakes(entry.bytes)) << entry.name.toStdString();
}
