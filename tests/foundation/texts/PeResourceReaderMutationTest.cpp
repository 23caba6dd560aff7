// Random damage to a valid resource library, bounded in time: the reader must never read outside
// the file or loop, whatever the bytes say. Built with the sanitizers. The kept corpus
// (tests/foundation/texts/corpus/, shared with the RTF reader: offsets, counts and sizes past the end,
// entries that lead back to the root, a tree cut short) is replayed first.
#include "foundation/texts/PeResourceReader.h"
#include "tests/support/Corpus.h"
#include "tests/support/PeWriter.h"

#include <QtEndian>

#include "tests/support/FuzzRounds.h"

#include <gtest/gtest.h>

#include <random>

using nv::PeResourceReader;
using nv::test::PeWriter;

namespace {

QByteArray sample(bool pe32Plus)
{
    PeWriter writer;
    for (int id = 1; id < 40; id += 3)
        writer.addString(id, QStringLiteral("text %1").arg(id));
    writer.addResource(QStringLiteral("JPEG"), QStringLiteral("ImgTop"), QByteArray(300, 'j'));
    writer.addResource(QStringLiteral("BMP"), QStringLiteral("Logo"), QByteArray(100, 'b'));
    writer.addResource(QStringLiteral("GIF"), quint16(7), QByteArray(50, 'g'));
    return writer.build(pe32Plus);
}

void exercise(const QByteArray& bytes)
{
    PeResourceReader reader(bytes);
    for (int id = 0; id < 48; ++id)
        (void)reader.string(id);
    (void)reader.resource(QStringLiteral("JPEG"), QStringLiteral("ImgTop"));
    (void)reader.resource(QStringLiteral("BMP"), QStringLiteral("Logo"));
    (void)reader.resource(QStringLiteral("GIF"), quint16(7));
    (void)reader.resource(quint16(6), quint16(1));
}

const QString kModule = QStringLiteral("foundation/texts");

} // namespace

// Every kept input is read to the end of each lookup (the RTF documents beside them are simply not
// libraries): the sanitizers and the test's time limit catch what goes wrong.
TEST(PeResourceReaderMutation, KeptCorpusIsReadSafely)
{
    nv::test::replayCorpus(kModule, [](const QByteArray& bytes) { exercise(bytes); });
}

TEST(PeResourceReaderMutation, SurvivesRandomDamage)
{
    nv::test::MutantWatch watch(kModule);
    const QByteArray samples[] = {sample(false), sample(true)};
    for (const QByteArray& sample : samples) {
        ASSERT_EQ(PeResourceReader(sample).string(1), QStringLiteral("text 1"));
        ASSERT_EQ(PeResourceReader(sample).resource(QStringLiteral("BMP"), QStringLiteral("logo"))->size(),
                  100);
    }
    std::mt19937 random(20240531);
    int rounds = 0;
    // A fixed number of rounds with a fixed seed, so a failure repeats.
    const int roundCount = nv::test::FuzzRounds(2000);
    while (rounds < roundCount) {
        QByteArray bytes = samples[rounds % 2];
        const int damages = 1 + int(random() % 8);
        for (int i = 0; i < damages; ++i) {
            // Damage lands mostly in the headers and the resource tree, where offsets live.
            const qsizetype span = (random() % 4 == 0) ? bytes.size() : PeWriter::ResourceSectionOffset + 400;
            const qsizetype at = qsizetype(random() % quint32(std::min(span, bytes.size())));
            switch (random() % 4) {
            case 0:
                bytes[at] = char(random());
                break;
            case 1:
                if (at + 4 <= bytes.size())
                    qToLittleEndian<quint32>(quint32(random()), bytes.data() + at);
                break;
            case 2:
                if (at + 4 <= bytes.size())
                    qToLittleEndian<quint32>(0x80000000u | quint32(random() % 512), bytes.data() + at);
                break;
            default:
                bytes.truncate(at);
                break;
            }
            if (bytes.isEmpty())
                break;
        }
        watch.watch(bytes);
        exercise(bytes);
        ++rounds;
    }
}
