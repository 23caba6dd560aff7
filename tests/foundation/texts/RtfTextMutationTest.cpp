// Random damage to RTF documents, bounded in time: the reader must never read outside its input, loop
// or nest without bound, whatever the bytes say. Built with the sanitizers. The kept corpus
// (tests/foundation/texts/corpus/, shared with the resource reader: counts far above the bytes,
// escapes cut short, groups closed that were never opened) is replayed first.
#include "foundation/texts/RtfText.h"
#include "tests/support/Corpus.h"
#include "tests/support/FuzzRounds.h"

#include <gtest/gtest.h>

#include <random>

using nv::RtfText;

namespace {

const QString kModule = QStringLiteral("foundation/texts");

// Reads `bytes` as the message log's documents are read.
void readText(const QByteArray& bytes)
{
    const RtfText::Result result = RtfText::toPlainText(bytes);
    ASSERT_LE(result.text.size(), bytes.size()); // never more characters than input bytes
}

} // namespace

// Every kept input (the resource libraries beside them are simply not RTF) reads safely.
TEST(RtfTextMutation, KeptCorpusIsReadSafely)
{
    nv::test::replayCorpus(kModule, [](const QByteArray& bytes) { readText(bytes); });
}

TEST(RtfTextMutation, SurvivesRandomDamage)
{
    nv::test::MutantWatch watch(kModule);
    const QByteArray samples[] = {
        "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}"
        "{\\colortbl ;\\red255\\green0\\blue0;}{\\*\\generator Msftedit 5.41;}\\viewkind4\\uc1\\pard"
        "\\f0\\fs18 10:00:01\\'a3\\'ba\\'b7\\'fe\\'ce\\'f1\\par\r\n\\cf1 x\\cf0\\par\r\n}",
        "{\\rtf1\\uc2 \\u26381\\'b7\\'fe{\\uc0\\u-10179\\u-8704}\\bin4 {}\\\\\\{\\}\\tab\\line{\\*\\x{y}}z}",
    };
    const QByteArray alphabet = "{}\\'*ubinc0123456789-abcdef ?\r\n";
    for (const QByteArray& sample : samples)
        ASSERT_EQ(RtfText::toPlainText(sample).status, RtfText::Status::Ok);
    std::mt19937 random(20261213);
    int rounds = 0;
    // A fixed number of rounds with a fixed seed, so a failure repeats.
    const int roundCount = nv::test::FuzzRounds(40000);
    while (rounds < roundCount) {
        QByteArray bytes = samples[rounds % 2];
        const int damages = 1 + int(random() % 8);
        for (int i = 0; i < damages && !bytes.isEmpty(); ++i) {
            const qsizetype at = qsizetype(random() % quint32(bytes.size()));
            switch (random() % 4) {
            case 0:
                bytes[at] = char(random());
                break;
            case 1:
                bytes[at] = alphabet[qsizetype(random() % quint32(alphabet.size()))];
                break;
            case 2:
                bytes.remove(at, qsizetype(1 + random() % 8));
                break;
            default:
                bytes.insert(at, QByteArray(qsizetype(1 + random() % 4), alphabet[qsizetype(random() % 3)]));
                break;
            }
        }
        watch.watch(bytes);
        readText(bytes);
        if (HasFatalFailure()) {
            ADD_FAILURE() << nv::test::saveFinding(kModule, bytes).toStdString();
            return;
        }
        ++rounds;
    }
    // Deep nesting made of nothing but braces ends at the limit.
    EXPECT_EQ(RtfText::toPlainText(QByteArray(100000, '{')).status, RtfText::Status::TooDeep);
}
