// Bounded random mutation of valid packets fed to the decoder (built with AddressSanitizer): every
// input either decodes or throws DataPacketError; nothing reads out of bounds, crashes or allocates
// out of proportion to the input. The kept corpus (tests/foundation/data/corpus/: counts and lengths
// past the end, rows before fields, nesting past the limit, cells cut short) is replayed first.
#include "foundation/core/Variant.h"
#include "foundation/data/DataPacket.h"
#include "foundation/data/DataPacketError.h"
#include "foundation/data/DecodeBudget.h"
#include "tests/support/Corpus.h"

#include <QDateTime>

#include "tests/support/FuzzRounds.h"

#include <gtest/gtest.h>

#include <random>

using namespace nv;

namespace {

QList<QByteArray> seeds()
{
    DataPacket plain({{"ID", FieldType::Integer, 0, 1},
                      {"Name", FieldType::WideString, 20, 0},
                      {"Amount", FieldType::Currency, 0, 0},
                      {"Price", FieldType::BCD, 18, 0},
                      {"At", FieldType::DateTime, 0, 0},
                      {"Day", FieldType::Date, 0, 0},
                      {"Photo", FieldType::Blob, 0, 0},
                      {"Ok", FieldType::Boolean, 0, 0},
                      {"Ratio", FieldType::Float, 0, 0}});
    for (int i = 0; i < 3; ++i)
        plain.addRow({i, QStringLiteral("名%1").arg(i), QVariant::fromValue(Currency{i * 12345}),
                      QStringLiteral("1.50"), QDateTime(QDate(2024, 1, 1 + i), QTime(1, 2, 3), Qt::LocalTime),
                      QDate(2024, 5, 6), QByteArray(i * 3, 'b'), i % 2 == 0, 0.5 * i});
    DataPacket delta({{"ID", FieldType::Largeint, 0, 0}, {"Memo", FieldType::Memo, 0, 0}}, true);
    delta.addRow(RowState::Original, {qlonglong(1), QStringLiteral("a")});
    delta.addRow(RowState::Modified, {VarEmpty(), QStringLiteral("b")});
    delta.addRow(RowState::Deleted, {qlonglong(2), VarNull()});
    return {plain.toBytes(), delta.toBytes()};
}

const char interesting[] = {char(0x00), char(0x7f), char(0x80), char(0x9f), char(0xc0),
                            char(0xc1), char(0xc7), char(0xcf), char(0xd3), char(0xdb),
                            char(0xdd), char(0xdf), char(0xff)};

const QString kModule = QStringLiteral("foundation/data");

// Decodes `bytes` as a received packet is decoded (within a call's budget): true when it decoded (and
// encodes again), false when the decoder refused it. Any other exception fails the test, with the
// input saved for the corpus.
bool decodeOrRefuse(const QByteArray& bytes)
{
    try {
        DecodeBudget budget;
        const DataPacket packet = DataPacket::fromBytes(bytes, budget);
        // What decodes must encode again.
        (void)packet.toBytes();
        return true;
    } catch (const DataPacketError&) {
        return false;
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what() << "; " << nv::test::saveFinding(kModule, bytes).toStdString();
        return false;
    }
}

} // namespace

// Every kept input is damaged: each must be refused, cleanly.
TEST(DataPacketFuzz, KeptCorpusIsRefusedCleanly)
{
    nv::test::replayCorpus(kModule, [](const QByteArray& bytes) { EXPECT_FALSE(decodeOrRefuse(bytes)); });
}

TEST(DataPacketFuzz, RandomMutationsDecodeOrThrowCleanly)
{
    nv::test::MutantWatch watch(kModule);
    std::mt19937 rng(20240601);
    const QList<QByteArray> inputs = seeds();
    int decoded = 0, refused = 0;
    // A fixed number of rounds with a fixed seed, so a failure repeats.
    const int rounds = nv::test::FuzzRounds(3000);
    for (int iteration = 0; iteration < rounds; ++iteration) {
        QByteArray bytes = inputs[iteration % inputs.size()];
        const int mutations = 1 + int(rng() % 4);
        for (int m = 0; m < mutations && !bytes.isEmpty(); ++m) {
            const qsizetype at = qsizetype(rng() % quint32(bytes.size()));
            switch (rng() % 5) {
            case 0:
                bytes[at] = char(bytes[at] ^ (1 << (rng() % 8)));
                break;
            case 1:
                bytes[at] = interesting[rng() % sizeof interesting];
                break;
            case 2:
                bytes.remove(at, 1 + qsizetype(rng() % 8));
                break;
            case 3:
                bytes.insert(at, interesting[rng() % sizeof interesting]);
                break;
            case 4:
                bytes.truncate(at);
                break;
            }
        }
        watch.watch(bytes);
        if (decodeOrRefuse(bytes))
            ++decoded;
        else
            ++refused;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(decoded + refused, 1000);
}
