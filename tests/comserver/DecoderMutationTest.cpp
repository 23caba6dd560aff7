// Random damage to valid frames and messages: the frame and value decoders must refuse or accept
// each input without touching memory they do not own (built with the sanitizers) and without
// unbounded allocation. Bounded to a few seconds. The kept corpus (tests/comserver/corpus/: sizes
// and counts past the end, nesting past the limit, short extension payloads) is replayed first.
#include "comserver/FrameDecoder.h"
#include "comserver/Message.h"
#include "comserver/ValueCodec.h"

#include "foundation/core/Variant.h"
#include "tests/support/Corpus.h"

#include <QDateTime>

#include "tests/support/FuzzRounds.h"

#include <gtest/gtest.h>

#include <random>

using namespace nv::com;

namespace {

QList<QByteArray> seeds()
{
    const QVariantList args{nv::VarEmpty(),
                            nv::VarNull(),
                            true,
                            -5,
                            qlonglong(1) << 50,
                            2.5,
                            QStringLiteral("门店"),
                            QByteArray("\x01\x02", 2),
                            QVariant::fromValue(nv::Currency{123}),
                            QVariant(QDateTime(QDate(2005, 1, 1), QTime(13, 5, 9))),
                            QVariant::fromValue(nv::ObjectRef{7}),
                            QVariantList{1, QVariantList{2, QVariantList{3}}}};
    return {Message::create(1, "{A-B}", "Lib.Class").encode(), Message::call(2, 1, "ExecSql", args).encode(),
            Message::replyTo(3, CallResult::failure(E_UNEXPECTED, "x", "y", "z")).encode(),
            ValueCodec::encode(QVariantMap{{"fields", args}, {"rows", QVariantList{args, args}}})};
}

QByteArray mutate(QByteArray bytes, std::mt19937& random)
{
    std::uniform_int_distribution<int> kind(0, 5);
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
        const auto at = static_cast<qsizetype>(random() % static_cast<unsigned>(bytes.size()));
        switch (kind(random)) {
        case 0:
            bytes[at] = static_cast<char>(random());
            break;
        case 1:
            bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
            break;
        case 2:
            bytes.truncate(at);
            break;
        case 3:
            bytes.insert(at, static_cast<char>(random()));
            break;
        case 4:
            bytes.remove(at, 1);
            break;
        default: {
            // Sizes and counts are where decoders go wrong: plant large ones.
            static const char* const big[] = {"\xdd\xff\xff\xff\xff", "\xdb\x7f\xff\xff\xff",
                                              "\xc6\xff\xff\xff\x00", "\xdf\x00\x01\x00\x00",
                                              "\xc9\xff\xff\xff\xff\x03"};
            const char* planted = big[random() % 5];
            bytes.insert(at, planted, static_cast<qsizetype>(strlen(planted)));
            break;
        }
        }
    }
    return bytes;
}

// Decodes `bytes` as a message, as a value and as a framed stream: true when it decoded as a message.
// Anything but a DecodeError fails the test, with the input saved for the corpus.
bool decodeEveryWay(const QByteArray& bytes, const char* what)
{
    bool decoded = false;
    try {
        try {
            Message::decode(bytes);
            decoded = true;
        } catch (const DecodeError&) {
        }
        try {
            ValueCodec::decode(bytes);
        } catch (const DecodeError&) {
        }
        FrameDecoder frames(4096);
        frames.append(FrameDecoder::frame(bytes));
        QByteArray payload;
        while (frames.next(payload) == FrameDecoder::Status::Frame) {
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what() << "; "
                      << nv::test::saveFinding(QStringLiteral("comserver"), bytes).toStdString();
    }
    return decoded;
}

} // namespace

TEST(DecoderMutation, KeptCorpusIsRefusedCleanly)
{
    nv::test::replayCorpus(QStringLiteral("comserver"), [](const QByteArray& bytes) {
        EXPECT_FALSE(decodeEveryWay(bytes, "corpus"));
        EXPECT_THROW(ValueCodec::decode(bytes), DecodeError);
    });
}

TEST(DecoderMutation, DamagedMessagesAreRefusedCleanly)
{
    nv::test::MutantWatch watch(QStringLiteral("comserver"));
    std::mt19937 random(20240501);
    const QList<QByteArray> inputs = seeds();
    int decoded = 0, refused = 0;
    // A fixed number of rounds with a fixed seed, so a failure repeats.
    const int rounds = nv::test::FuzzRounds(3000);
    for (int round = 0; round < rounds; ++round) {
        const QByteArray damaged = mutate(inputs[round % inputs.size()], random);
        watch.watch(damaged);
        if (decodeEveryWay(damaged, "mutant"))
            ++decoded;
        else
            ++refused;
        // The same bytes through the framing layer, cut into random chunks.
        FrameDecoder frames(4096);
        QByteArray stream = FrameDecoder::frame(damaged);
        stream = mutate(stream, random);
        watch.watch(stream);
        for (qsizetype i = 0; i < stream.size();) {
            const qsizetype chunk = 1 + static_cast<qsizetype>(random() % 64);
            frames.append(stream.mid(i, chunk));
            i += chunk;
            QByteArray payload;
            while (frames.next(payload) == FrameDecoder::Status::Frame) {
                try {
                    ValueCodec::decode(payload);
                } catch (const DecodeError&) {
                }
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(decoded + refused, 1000);
}
