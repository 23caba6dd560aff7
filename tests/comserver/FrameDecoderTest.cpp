// The framing layer: whole frames whatever the chunking, the little-endian length, oversized or empty
// frames poisoning the stream, half a frame reported as owed, the time a frame started, and the
// budget large unfinished frames hold.
#include "comserver/FrameDecoder.h"

#include "comserver/FrameBudget.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using nv::com::FrameBudget;
using nv::com::FrameDecoder;
using Status = FrameDecoder::Status;

TEST(FrameDecoder, FramesArriveWholeWhateverTheChunking)
{
    QByteArray stream = FrameDecoder::frame("abc");
    stream.append(FrameDecoder::frame(QByteArray(1000, 'x')));
    stream.append(FrameDecoder::frame("z"));
    for (int chunk : {1, 3, 4, 5, 7, 1000, 5000}) {
        FrameDecoder decoder;
        QList<QByteArray> frames;
        for (int i = 0; i < stream.size(); i += chunk) {
            decoder.append(stream.mid(i, chunk));
            QByteArray payload;
            while (decoder.next(payload) == Status::Frame)
                frames.append(payload);
        }
        ASSERT_EQ(frames.size(), 3) << "chunk " << chunk;
        EXPECT_EQ(frames[0], "abc");
        EXPECT_EQ(frames[1].size(), 1000);
        EXPECT_EQ(frames[2], "z");
        EXPECT_FALSE(decoder.midFrame());
    }
}

TEST(FrameDecoder, LengthIsLittleEndian)
{
    EXPECT_EQ(FrameDecoder::header(0x01020304).toHex(), "04030201");
}

TEST(FrameDecoder, OversizedOrEmptyFramesPoisonTheStream)
{
    FrameDecoder decoder(100);
    decoder.append(FrameDecoder::header(101));
    QByteArray payload;
    EXPECT_EQ(decoder.next(payload), Status::Oversized);
    decoder.append(FrameDecoder::frame("ok"));
    EXPECT_EQ(decoder.next(payload), Status::Oversized) << "no resynchronisation after a bad length";

    FrameDecoder empty;
    empty.append(FrameDecoder::header(0));
    EXPECT_EQ(empty.next(payload), Status::Empty);
}

TEST(FrameDecoder, HalfAFrameIsReportedAsOwed)
{
    FrameDecoder decoder;
    decoder.append(FrameDecoder::frame("hello").left(6));
    QByteArray payload;
    EXPECT_EQ(decoder.next(payload), Status::NeedMore);
    EXPECT_TRUE(decoder.midFrame());
    EXPECT_EQ(decoder.announcedLength(), 5u);
}

// A frame's time starts with its first byte: later bytes of the same frame do not move it, and the
// bytes that came behind a frame taken start the next one at the append that brought them.
TEST(FrameDecoder, AFramesStartIsTheAppendThatBroughtItsFirstByte)
{
    FrameDecoder decoder;
    QByteArray payload;
    const QByteArray frame = FrameDecoder::frame("hello");
    decoder.append(frame.left(2));
    const auto started = decoder.frameStartedAt();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    decoder.append(frame.mid(2, 3));
    EXPECT_EQ(decoder.next(payload), Status::NeedMore);
    EXPECT_EQ(decoder.frameStartedAt(), started) << "a later byte of the frame restarted its time";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    decoder.append(frame.mid(5) + FrameDecoder::frame("next").left(3));
    EXPECT_EQ(decoder.next(payload), Status::Frame);
    EXPECT_EQ(decoder.next(payload), Status::NeedMore);
    EXPECT_GT(decoder.frameStartedAt(), started) << "the next frame began with the latest append";
}

// Large unfinished frames are charged with the bytes that arrived, not with the length they announce,
// and give them back when they are complete, discarded or their decoder goes; small frames are never
// counted; a frame longer than a connection's share of the budget is refused at its header.
TEST(FrameDecoder, LargeUnfinishedFramesAreChargedWithWhatArrived)
{
    constexpr std::uint32_t kLarge = 1024 * 1024;
    FrameBudget budget(4 * kLarge); // a share of 1 MiB
    QByteArray payload;
    FrameDecoder first(64 * kLarge, &budget);
    first.append(FrameDecoder::header(kLarge) + QByteArray(10, 'x'));
    EXPECT_EQ(first.next(payload), Status::NeedMore);
    EXPECT_EQ(budget.held(), 14) << "a header announcing 1 MiB holds what came with it, no more";
    {
        FrameDecoder second(64 * kLarge, &budget);
        second.append(FrameDecoder::header(kLarge) + QByteArray(1000, 'y'));
        EXPECT_EQ(second.next(payload), Status::NeedMore);
        EXPECT_EQ(budget.held(), 14 + 1004);
        FrameDecoder aboveShare(64 * kLarge, &budget);
        aboveShare.append(FrameDecoder::header(kLarge + 1) + QByteArray(1000, 'z'));
        EXPECT_EQ(aboveShare.next(payload), Status::AboveShare);
        EXPECT_EQ(aboveShare.next(payload), Status::AboveShare) << "the stream stays refused";
        FrameDecoder small(64 * kLarge, &budget);
        small.append(FrameDecoder::frame(QByteArray(FrameBudget::AlwaysAdmittedBytes, 's')).left(30000));
        EXPECT_EQ(small.next(payload), Status::NeedMore) << "a small frame is taken whatever the budget";
        EXPECT_EQ(budget.held(), 14 + 1004);
    }
    EXPECT_EQ(budget.held(), 14) << "a decoder that goes gives its bytes back";
    first.append(QByteArray(kLarge / 2, 'x'));
    EXPECT_EQ(first.next(payload), Status::NeedMore);
    EXPECT_EQ(budget.held(), qint64(14 + kLarge / 2)) << "the charge follows the bytes as they arrive";
    first.append(QByteArray(kLarge / 2 - 10, 'x'));
    EXPECT_EQ(first.next(payload), Status::Frame);
    EXPECT_EQ(payload.size(), qsizetype(kLarge));
    EXPECT_EQ(budget.held(), 0);
    first.append(FrameDecoder::header(kLarge) + QByteArray(100000, 'x'));
    EXPECT_EQ(first.next(payload), Status::NeedMore);
    EXPECT_EQ(budget.held(), 100004);
    first.discard();
    EXPECT_EQ(budget.held(), 0) << "a discarded frame gives its bytes back";
}

// When a read would take the budget past its limit, the connection holding the most pays: it is told
// (its handler runs) and its bytes are given back at once; a reader that would hold the most itself
// is the one refused.
TEST(FrameDecoder, TheConnectionHoldingTheMostIsDroppedToMakeRoom)
{
    constexpr qsizetype kKiB = 1024;
    constexpr std::uint32_t kFrame = 1024 * 1024;
    FrameBudget budget(4 * kFrame);
    QByteArray payload;
    std::vector<std::unique_ptr<FrameDecoder>> holders;
    std::vector<int> dropped(4, 0);
    // Four frames of 1 MiB, 900 KiB of each received; the second got 1 KiB more than the others.
    for (int i = 0; i < 4; ++i) {
        holders.push_back(std::make_unique<FrameDecoder>(64 * kFrame, &budget));
        holders.back()->setDroppedHandler([&dropped, i] { ++dropped[i]; });
        holders.back()->append(FrameDecoder::header(kFrame) +
                               QByteArray(900 * kKiB + (i == 1 ? kKiB : 0), 'h'));
        ASSERT_EQ(holders.back()->next(payload), Status::NeedMore);
    }
    const qint64 full = budget.held();
    EXPECT_EQ(full, 4 * (900 * kKiB + 4) + kKiB);

    FrameDecoder reader(64 * kFrame, &budget);
    reader.append(FrameDecoder::header(kFrame) + QByteArray(500 * kKiB, 'r'));
    EXPECT_EQ(reader.next(payload), Status::NeedMore) << "the reader was refused for others' bytes";
    EXPECT_EQ(dropped, (std::vector<int>{0, 1, 0, 0})) << "not the one holding the most was dropped";
    EXPECT_EQ(budget.held(), full - (901 * kKiB + 4) + 500 * kKiB + 4);
    EXPECT_EQ(holders[1]->next(payload), Status::NeedMore) << "a dropped decoder keeps what it had";
    holders[1]->append(QByteArray(10, 'h'));
    EXPECT_EQ(holders[1]->next(payload), Status::OverBudget) << "a dropped connection is charged no more";

    // Now the one that would hold the most is the reader itself.
    FrameDecoder greedy(64 * kFrame, &budget);
    greedy.append(FrameDecoder::header(kFrame) + QByteArray(1000 * kKiB, 'g'));
    const qint64 before = budget.held();
    EXPECT_EQ(greedy.next(payload), Status::OverBudget);
    EXPECT_EQ(budget.held(), before) << "the refused reader holds nothing";
    EXPECT_EQ(dropped, (std::vector<int>{0, 1, 0, 0}))
        << "others were dropped for a reader that holds the most";
    holders.clear();
    reader.discard();
    EXPECT_EQ(budget.held(), 0);
}
