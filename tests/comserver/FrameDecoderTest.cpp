// The framing layer: whole frames whatever the chunking, the little-endian length, oversized or empty
// frames poisoning the stream, and half a frame reported as owed.
#include "comserver/FrameDecoder.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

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
