// Bounded random mutation of valid dataset streams, loaded under the address and undefined-behaviour
// sanitizers: every mutant must load some rows or raise the dataset's error, never crash, hang or
// touch memory it does not own, and whatever was loaded must read back. The kept corpus
// (tests/memdata/corpus/: counts and sizes far above the bytes, many descriptors of one field each
// sized like the stream, a name too long, a row cut short) is replayed first.
#include "MemStreamWriter.h"

#include "memdata/MemLoadReport.h"
#include "memdata/TMemData.h"
#include "tests/support/Corpus.h"

#include <QBuffer>
#include <QDateTime>

#include "tests/support/FuzzRounds.h"

#include <gtest/gtest.h>

#include <random>

namespace nv {
namespace {

using test::MemStreamWriter;

std::vector<QByteArray> seeds()
{
    std::vector<QByteArray> streams;
    const QList<test::StreamField> fields = {
        {"SQL", 1, 30},  {"Qty", 3, 4},  {"Wide", 20, 6},     {"Note", 14, 0}, {"Gone", 1, 10},
        {"When", 11, 8}, {"Amt", 8, 34}, {"GoneBlob", 13, 0}, {"Id", 12, 4},   {"GoneWide", 20, 5}};
    for (std::optional<double> version : {std::optional<double>(), std::optional<double>(1.5),
                                          std::optional<double>(1.85), std::optional<double>(1.905)}) {
        MemStreamWriter writer(version, fields);
        for (int i = 0; i < 4; ++i)
            writer.row({QStringLiteral("insert into t values (%1)").arg(i), i, QStringLiteral("宽字"),
                        QByteArray("note"), QStringLiteral("gone"),
                        QDateTime(QDate(2024, 6, 1), QTime(12, 30, 15)), 1.25 * i, QByteArray(i, 'b'), i + 10,
                        QStringLiteral("x")});
        writer.row({});
        streams.push_back(writer.bytes());
    }
    return streams;
}

QByteArray mutate(QByteArray bytes, std::mt19937& random)
{
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
        const qsizetype at = static_cast<qsizetype>(random() % static_cast<quint32>(bytes.size()));
        switch (random() % 6) {
        case 0:
            bytes[at] = static_cast<char>(random());
            break;
        case 1:
            bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
            break;
        case 2: {
            // A size-like word: 0, -1, small, huge.
            const qint32 words[] = {0,    -1, 1, 2, 255, 256, 0x7fffffff, static_cast<qint32>(0x80000000),
                                    65536};
            const qint32 w = words[random() % std::size(words)];
            bytes.replace(at, std::min<qsizetype>(4, bytes.size() - at),
                          QByteArray(reinterpret_cast<const char*>(&w), 4));
            break;
        }
        case 3:
            bytes.truncate(at);
            break;
        case 4:
            bytes.remove(at, 1 + static_cast<qsizetype>(random() % 8));
            break;
        case 5:
            bytes.insert(at, bytes.mid(static_cast<qsizetype>(random() % static_cast<quint32>(bytes.size())),
                                       1 + random() % 16));
            break;
        }
    }
    return bytes;
}

const QString kModule = QStringLiteral("memdata");

// The dataset the mutants are loaded into: a field of each kind the seeds bind.
void addFields(TMemData& data)
{
    data.AddField(QStringLiteral("SQL"), ftString, 30);
    data.AddField(QStringLiteral("Qty"), ftInteger);
    data.AddField(QStringLiteral("Wide"), ftWideString, 6);
    data.AddField(QStringLiteral("Note"), ftMemo);
    data.AddField(QStringLiteral("When"), ftDateTime);
    data.AddField(QStringLiteral("Amt"), ftBCD);
    data.AddField(QStringLiteral("Id"), ftAutoInc);
    data.Open();
    data.setLoadLimits(100000, 64 * 1024 * 1024);
}

// Loads `bytes` into `data` as an upload is loaded: true when the stream loaded whole. A refusal must
// be the dataset's own error and leave the dataset usable with every loaded row readable; any other
// exception fails the test, with the input saved for the corpus.
bool loadOrFailCleanly(TMemData& data, const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    MemLoadReport report;
    bool refused = false;
    try {
        data.LoadFromStream(buffer, &report);
    } catch (const MemDataError& error) {
        refused = true;
        EXPECT_EQ(error.message(), QStringLiteral("The data is incorrect"));
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what() << "; " << test::saveFinding(kModule, bytes).toStdString();
        refused = true;
    }
    EXPECT_TRUE(data.Active());
    EXPECT_FALSE(data.isLoading());
    data.First();
    while (!data.Eof()) {
        for (TField* field : data.FieldList())
            (void)field->Value();
        data.Next();
    }
    return !refused && report.complete;
}

// Every kept stream is damaged: each must be refused or reported as not whole, cleanly.
TEST(MemStreamFuzz, KeptCorpusLoadsOrFailsCleanly)
{
    TMemData data;
    addFields(data);
    test::replayCorpus(kModule,
                       [&data](const QByteArray& bytes) { EXPECT_FALSE(loadOrFailCleanly(data, bytes)); });
}

TEST(MemStreamFuzz, MutatedStreamsLoadOrFailCleanly)
{
    const std::vector<QByteArray> inputs = seeds();
    std::mt19937 random(20240601);
    int runs = 0;
    int failures = 0;
    test::MutantWatch watch(kModule);
    TMemData data;
    addFields(data);
    // A fixed number of mutants; the seeds and the generator are fixed, so a failing run repeats.
    const int kMinRuns = nv::test::FuzzRounds(1000);
    while (runs < kMinRuns) {
        const QByteArray mutant = mutate(inputs[static_cast<size_t>(runs) % inputs.size()], random);
        watch.watch(mutant);
        if (!loadOrFailCleanly(data, mutant))
            ++failures;
        ASSERT_FALSE(HasFailure()) << test::saveFinding(kModule, mutant).toStdString();
        ++runs;
    }
    EXPECT_GE(runs, kMinRuns);
    RecordProperty("runs", runs);
    RecordProperty("failures", failures);
}

} // namespace
} // namespace nv
