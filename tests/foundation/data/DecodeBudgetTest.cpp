// The decoding budget of a call and of the process: what a decoded packet is charged covers what it
// really holds on the heap (measured by the allocator), for the shapes a peer can send, the cheapest
// cells per byte among them; a packet past the call's budget, or past what the calls under way may
// hold together, is refused with a message saying which, and its room comes back.
#include "foundation/data/DecodeBudget.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataPacket.h"
#include "foundation/data/DataPacketError.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <optional>

using namespace nv;

namespace {

// What the allocator has handed out and not taken back, every arena and mapped block together.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

// A delta of `rows` inserted rows of `fields` Integer fields, every cell `cell` (nil, c0, or
// unassigned, c7 00 00): the fewest bytes a cell can take.
QByteArray emptyCellsDelta(int fields, int rows, const QByteArray& cell)
{
    QByteArray out;
    out += char(0x83);
    out += QByteArray("\xa6"
                      "fields");
    out += char(0x90 + fields);
    for (int f = 0; f < fields; ++f)
        out += QByteArray("\x82\xa4name\xa1"
                          "F\xa4type\x03");
    out += QByteArray("\xa4rows\xdd", 6);
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((rows >> shift) & 0xff);
    for (int r = 0; r < rows; ++r) {
        out += char(0x90 + fields);
        for (int f = 0; f < fields; ++f)
            out += cell;
    }
    out += QByteArray("\xa6states\xdd", 8);
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((rows >> shift) & 0xff);
    out += QByteArray(rows, char(RowState::Inserted));
    return out;
}

QByteArray typedDelta(const QList<PacketField>& fields, int rows, const std::function<QVariantList(int)>& row,
                      RowState state = RowState::Inserted)
{
    DataPacket delta(fields, true);
    for (int r = 0; r < rows; ++r)
        delta.addRow(state, row(r));
    return delta.toBytes();
}

// The sales and goods tables of the benchmark's road, as a till's deltas would carry them.
QByteArray salesDelta(int rows)
{
    return typedDelta({{"id", FieldType::Integer, 0, 0},
                       {"goods", FieldType::Integer, 0, 0},
                       {"qty", FieldType::Integer, 0, 0},
                       {"amount", FieldType::Float, 0, 0}},
                      rows, [](int r) {
                          return QVariantList{100000 + r, r % 1000, 1 + r % 5, 2.5 * (r % 7)};
                      });
}

QByteArray goodsChangesDelta(int records)
{
    DataPacket delta({{"id", FieldType::Integer, 0, 0},
                      {"name", FieldType::String, 40, 0},
                      {"price", FieldType::Float, 0, 0}},
                     true);
    for (int r = 0; r < records; ++r) {
        delta.addRow(RowState::Original, {r, QStringLiteral("商品名称 %1").arg(r), 1.5});
        delta.addRow(RowState::Modified, {VarEmpty(), QStringLiteral("新商品名称 %1").arg(r), 2.25});
    }
    return delta.toBytes();
}

// Restores the process's budget a test changed.
struct ProcessBytesGuard
{
    qint64 saved = DecodeBudget::processBytes();
    ~ProcessBytesGuard() { DecodeBudget::setProcessBytes(saved); }
};

} // namespace

TEST(DecodeBudget, ChargesAtLeastWhatTheDecodedPacketHolds)
{
    const QByteArray nil("\xc0", 1), unassigned("\xc7\x00\x00", 3);
    struct Case
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"one nil cell a row", emptyCellsDelta(1, 100000, nil)},
        {"rows of no fields", emptyCellsDelta(0, 100000, nil)},
        {"eight unassigned cells a row", emptyCellsDelta(8, 20000, unassigned)},
        {"texts, Chinese and short",
         typedDelta({{"name", FieldType::WideString, 40, 0}}, 20000,
                    [](int r) { return QVariantList{QStringLiteral("名%1").arg(r)}; })},
        {"binaries", typedDelta({{"photo", FieldType::Blob, 0, 0}}, 2000,
                                [](int r) { return QVariantList{QByteArray(r % 300, 'p')}; })},
        {"date-times", typedDelta({{"at", FieldType::DateTime, 0, 0}}, 20000,
                                  [](int r) {
                                      return QVariantList{
                                          QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(r * 3607)};
                                  })},
        {"the benchmark's sales", salesDelta(20000)},
        {"the benchmark's goods, changed", goodsChangesDelta(5000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeBudget budget;
        const qint64 before = heapInUse();
        std::optional<DataPacket> packet;
        ASSERT_NO_THROW(packet.emplace(DataPacket::fromBytes(c.bytes, budget)));
        const qint64 held = heapInUse() - before;
        EXPECT_LE(held, budget.charged()) << "held " << held << ", charged " << budget.charged();
        // Not so far above it that a delta a client really sends would be refused for room it
        // does not take.
        EXPECT_LE(budget.charged(), 3 * held) << "held " << held << ", charged " << budget.charged();
        EXPECT_EQ(*packet, DataPacket::fromBytes(c.bytes)) << "the budget changes nothing decoded";
    }
}

TEST(DecodeBudget, APacketPastTheCallsBudgetIsRefusedAndItsRoomComesBack)
{
    // 300,000 rows of one nil cell: under a megabyte of bytes, tens of megabytes decoded.
    const QByteArray bytes = emptyCellsDelta(1, 300000, QByteArray("\xc0", 1));
    ASSERT_LT(bytes.size(), 1 << 20);
    const qint64 heapBefore = heapInUse();
    {
        DecodeBudget budget(qint64(4) << 20);
        try {
            DataPacket::fromBytes(bytes, budget);
            FAIL() << "decoded past the budget";
        } catch (const DataPacketError& e) {
            EXPECT_TRUE(e.message().contains("more than the 4.0 MiB one call may decode"))
                << e.message().toStdString();
        }
        EXPECT_LE(budget.charged(), budget.callBytes());
        EXPECT_GT(DecodeBudget::processHeld(), 0) << "the call holds its room until it ends";
    }
    EXPECT_EQ(DecodeBudget::processHeld(), 0);
    EXPECT_LT(heapInUse() - heapBefore, 1 << 20) << "nothing of the refused packet is left";

    DecodeBudget roomy;
    EXPECT_EQ(DataPacket::fromBytes(bytes, roomy).rowCount(), 300000);
}

TEST(DecodeBudget, CallsUnderWayShareTheProcessesBudget)
{
    ProcessBytesGuard guard;
    DecodeBudget::setProcessBytes(qint64(24) << 20);
    const QByteArray bytes = salesDelta(100000); // about 15 MiB decoded
    std::optional<DecodeBudget> first(std::in_place);
    std::optional<DataPacket> held;
    ASSERT_NO_THROW(held.emplace(DataPacket::fromBytes(bytes, *first)));
    ASSERT_GT(first->charged(), qint64(12) << 20);

    {
        DecodeBudget second;
        try {
            DataPacket::fromBytes(bytes, second);
            ADD_FAILURE() << "two calls decoded past what they may hold together";
        } catch (const DataPacketError& e) {
            EXPECT_TRUE(e.message().contains("of the 24.0 MiB all calls may decode together"))
                << e.message().toStdString();
        }
    }

    // Once the first call is over, its room serves the next.
    held.reset();
    first.reset();
    DecodeBudget third;
    EXPECT_EQ(DataPacket::fromBytes(bytes, third).rowCount(), 100000);
}
