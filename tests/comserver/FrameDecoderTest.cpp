// The framing layer: whole frames whatever the chunking, the little-endian length, oversized or empty
// frames poisoning the stream, half a frame reported as owed, the time a frame started, and the
// budget large unfinished frames hold.
#include "comserver/FrameDecoder.h"

#include "comserver/FrameBudget.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <thread>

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

// Large unfinished frames reserve their announced length in the budget and give it back when they
// are complete, discarded or their decoder goes; one that does not fit is refused; small frames are
// never counted.
TEST(FrameDecoder, LargeUnfinishedFramesHoldTheirLengthInTheBudget)
{
    constexpr std::uint32_t kLarge = 1024 * 1024;
    FrameBudget budget(2 * kLarge);
    QByteArray payload;
    FrameDecoder first(64 * kLarge, &budget);
    first.append(FrameDecoder::header(kLarge) + QByteArray(10, 'x'));
    EXPECT_EQ(first.next(payload), Status::NeedMore);
    EXPECT_EQ(budget.held(), kLarge);
    {
        FrameDecoder second(64 * kLarge, &budget);
        second.append(FrameDecoder::header(kLarge));
        EXPECT_EQ(second.next(payload), Status::NeedMore);
        EXPECT_EQ(budget.held(), 2 * kLarge);
        FrameDecoder third(64 * kLarge, &budget);
        third.append(FrameDecoder::header(kLarge));
        EXPECT_EQ(third.next(payload), Status::OverBudget);
        EXPECT_EQ(third.next(payload), Status::OverBudget) << "the stream stays refused";
        FrameDecoder small(64 * kLarge, &budget);
        small.append(FrameDecoder::frame(QByteArray(FrameBudget::AlwaysAdmittedBytes, 's')).left(100));
        EXPECT_EQ(small.next(payload), Status::NeedMore) << "a small frame is taken whatever the budget";
        EXPECT_EQ(budget.held(), 2 * kLarge);
    }
    EXPECT_EQ(budget.held(), kLarge) << "a decoder that goes gives its room back";
    first.append(QByteArray(kLarge - 10, 'x'));
    EXPECT_EQ(first.next(payload), Status::Frame);
    EXPECT_EQ(payload.size(), qsizetype(kLarge));
    EXPECT_EQ(budget.held(), 0);
    first.append(FrameDecoder::header(kLarge));
    EXPECT_EQ(first.next(payload), Status::NeedMore);
    first.discard();
    EXPECT_EQ(budget.held(), 0) << "a discarded frame gives its room back";
}
