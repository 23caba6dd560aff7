// Bounded random damage to the router page walk, the marker rule and the mail reply reader, built
// with AddressSanitizer: no input may read out of bounds or loop for ever. Fixed seeds and rounds, so
// a failure repeats. The kept corpus (tests/ipserver/corpus/: arrays, markers and quotes never
// closed, reply lines that never end) is replayed through every parser first.
#include "ipserver/SmtpReplyReader.h"
#include "ipserver/TextRules.h"
#include "tests/support/Corpus.h"
#include "tests/support/FuzzRounds.h"

#include <random>

#include <gtest/gtest.h>

using namespace nv::ip;

namespace {

const QString kModule = QStringLiteral("ipserver");

QByteArray mutate(QByteArray s, std::mt19937& rng)
{
    const int edits = 1 + int(rng() % 8);
    for (int i = 0; i < edits; ++i) {
        const int op = int(rng() % 4);
        const int at = s.isEmpty() ? 0 : int(rng() % s.size());
        const char c = "\"[].wanPara\r\n-0123 \xb5\xd8"[rng() % 18];
        if (op == 0 && !s.isEmpty())
            s[at] = c;
        else if (op == 1)
            s.insert(at, c);
        else if (op == 2 && !s.isEmpty())
            s.remove(at, 1 + int(rng() % 5));
        else
            s.insert(at, s.mid(at, int(rng() % 20)));
    }
    return s;
}

// The router page walk, the marker rule and the quoted token on `in`: nothing they return is longer
// than what they were given.
void applyTextRules(const QByteArray& in)
{
    const QByteArray walked = routerWindowWalk(in, "wanPara");
    EXPECT_LE(walked.size(), 80);
    const QByteArray between = markerRule(in, "[", "]");
    EXPECT_LE(between.size(), in.size());
    QByteArray token, rest;
    TakeQuotedToken(in, '"', '"', token, rest);
    EXPECT_LE(token.size() + rest.size(), in.size() + 1);
}

// `in` fed to a reply reader in random pieces, as a socket delivers them.
void readReplies(const QByteArray& in, std::mt19937& rng)
{
    SmtpReplyReader reader;
    for (int at = 0; at < in.size();) {
        const int n = 1 + int(rng() % 7);
        reader.feed(in.mid(at, n));
        at += n;
        SmtpReply r;
        SmtpReplyReader::State st;
        while ((st = reader.next(r)) == SmtpReplyReader::State::Complete)
            EXPECT_GE(r.code, 0);
        if (st == SmtpReplyReader::State::Error)
            break;
    }
}

} // namespace

TEST(ParserFuzz, KeptCorpusThroughEveryParser)
{
    std::mt19937 rng(29);
    nv::test::replayCorpus(kModule, [&rng](const QByteArray& bytes) {
        applyTextRules(bytes);
        readReplies(bytes, rng);
    });
}

TEST(ParserFuzz, RouterWalkAndMarkerRule)
{
    nv::test::MutantWatch watch(kModule);
    const QByteArray seeds[] = {"var wanPara = new Array(\"1\", \"8.8.4.4\", \"255.0.0.0\");", "[1.2.3.4]",
                                "\"a\"\"b\"\"c\"", ""};
    std::mt19937 rng(17);
    const int rounds = nv::test::FuzzRounds(20000);
    for (int i = 0; i < rounds; ++i) {
        const QByteArray in = mutate(seeds[i % 4], rng);
        watch.watch(in);
        applyTextRules(in);
        if (HasFailure()) {
            ADD_FAILURE() << nv::test::saveFinding(kModule, in).toStdString();
            return;
        }
    }
}

TEST(ParserFuzz, SmtpReplyReader)
{
    nv::test::MutantWatch watch(kModule);
    const QByteArray seeds[] = {"220 hi\r\n", "250-a\r\n250-b\r\n250 c\r\n", "334 VXNlcm5hbWU6\r\n"};
    std::mt19937 rng(23);
    const int rounds = nv::test::FuzzRounds(20000);
    for (int i = 0; i < rounds; ++i) {
        const QByteArray in = mutate(seeds[i % 3], rng);
        watch.watch(in);
        readReplies(in, rng);
        if (HasFailure()) {
            ADD_FAILURE() << nv::test::saveFinding(kModule, in).toStdString();
            return;
        }
    }
    SmtpReplyReader big;
    big.feed(QByteArray(5000, '2'));
    SmtpReply r;
    EXPECT_EQ(big.next(r), SmtpReplyReader::State::Error) << "a line over 4 KiB is refused";
}
