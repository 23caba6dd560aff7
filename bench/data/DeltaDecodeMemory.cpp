// What a decoded delta takes per byte it had on the wire: the heap the decoded packet holds (from the
// allocator's own count) over the packet's bytes. Deltas: the benchmark road's tables as a till
// sends them (sales rows inserted; goods records changed, each an original and a modified row), and
// the cheapest a peer can send (rows of one nil cell). It decodes as a client does, without a budget,
// so that it measures the same thing on an older build.
// Run: build/bench-bin/delta_decode_memory
#include "foundation/core/Variant.h"
#include "foundation/data/DataPacket.h"

#include <malloc.h>

#include <cstdio>
#include <optional>

using namespace nv;

namespace {

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

QByteArray salesDelta(int rows)
{
    DataPacket delta({{"id", FieldType::Integer, 0, 0},
                      {"goods", FieldType::Integer, 0, 0},
                      {"qty", FieldType::Integer, 0, 0},
                      {"amount", FieldType::Float, 0, 0}},
                     true);
    for (int r = 0; r < rows; ++r)
        delta.addRow(RowState::Inserted, {100000 + r, r % 1000, 1 + r % 5, 2.5 * (r % 7)});
    return delta.toBytes();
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

QByteArray nilCellsDelta(int rows)
{
    DataPacket delta({{"id", FieldType::Integer, 0, 0}}, true);
    for (int r = 0; r < rows; ++r)
        delta.addRow(RowState::Inserted, {VarNull()});
    return delta.toBytes();
}

void measure(const char* name, const QByteArray& bytes)
{
    const qint64 heapBefore = heapInUse();
    std::optional<DataPacket> packet(DataPacket::fromBytes(bytes));
    const qint64 held = heapInUse() - heapBefore;
    std::printf("%-34s %10lld wire bytes  %6.1f held/wire  (%d rows)\n", name,
                static_cast<long long>(bytes.size()), double(held) / double(bytes.size()),
                packet->rowCount());
    packet.reset();
    malloc_trim(0);
}

} // namespace

int main()
{
    measure("sales, 100 rows inserted", salesDelta(100));
    measure("sales, 100,000 rows inserted", salesDelta(100000));
    measure("goods, 50 records changed", goodsChangesDelta(50));
    measure("goods, 50,000 records changed", goodsChangesDelta(50000));
    measure("nil cells, 1,000,000 rows", nilCellsDelta(1000000));
    return 0;
}
