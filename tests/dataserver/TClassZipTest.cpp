// Inflating upload batches: only complete, checked zlib streams pass, and the inflated size is capped.
#include "dataserver/TClassZip.h"

#include <gtest/gtest.h>

#include <zlib.h>

using nv::dataserver::TClassZip;

namespace {

// windowBits picks the wrapper: 15 gives zlib, 31 gives gzip and -15 gives raw deflate. The output
// buffer is deflateBound plus 64 bytes, so one Z_FINISH call ends the stream. Return codes are not
// checked.
QByteArray deflateZlib(const QByteArray& plain, int windowBits = 15)
{
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&zs, plain.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    zs.avail_in = uInt(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(int(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// A linear congruential generator with a fixed seed keeps the top byte of each state. The data is
// the same on every run and packs poorly, so its stream spans many deflate blocks.
QByteArray pseudoRandom(int size)
{
    QByteArray b(size, '\0');
    quint32 x = 12345;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return b;
}

} // namespace

TEST(TClassZip, InflatesStreamsAcrossManyBlocks)
{
    // The inputs are empty, short and 200000 bytes, so one stream, several blocks and the empty
    // case all have to round-trip.
    for (const QByteArray& plain : {QByteArray(), QByteArray("select 1"), pseudoRandom(200000)}) {
        QByteArray out;
        QString error;
        ASSERT_TRUE(
            TClassZip::DecompressStream(deflateZlib(plain), out, TClassZip::kDefaultInflateCap, &error))
            << error.toStdString();
        EXPECT_EQ(out, plain);
    }
}

TEST(TClassZip, TrailingBytesAfterTheStreamAreIgnored)
{
    QByteArray out;
    // Only the default cap is used and no error text is asked for. The "garbage" after the
    // stream's end must not fail the call.
    EXPECT_TRUE(TClassZip::DecompressStream(deflateZlib("abc") + "garbage", out));
    EXPECT_EQ(out, "abc");
}

TEST(TClassZip, RefusesWhatIsNotOneCompleteCheckedZlibStream)
{
    const QByteArray plain = pseudoRandom(100000);
    const QByteArray good = deflateZlib(plain);
    QByteArray badChecksum = good;
    // Flipping bits in the last byte spoils the Adler-32 check value that ends a zlib stream.
    badChecksum[badChecksum.size() - 1] = char(badChecksum.at(badChecksum.size() - 1) ^ 0x55);
    QByteArray damagedMiddle = good;
    // Sixteen bytes in the middle become 0xFF, damaging the deflate data itself.
    for (int i = 0; i < 16; ++i)
        damagedMiddle[good.size() / 2 + i] = char(0xFF);
    // Each refusal says what the uploader got wrong (zlib's own words after the colon).
    const char* const invalid = "upload batch is not a valid zlib stream: ";
    const char* const truncated = "upload batch is truncated (the zlib stream does not end)";
    const struct
    {
        const char* name;
        QByteArray bytes;
        QString says;
    } cases[] = {
        {"empty", QByteArray(), truncated},
        {"truncated", good.left(good.size() / 2), truncated},
        {"trailer missing", good.left(good.size() - 4), truncated},
        {"wrong check value", badChecksum, QString::fromLatin1(invalid) + "incorrect data check"},
        {"damaged middle", damagedMiddle, QString::fromLatin1(invalid)},
        {"gzip", deflateZlib(plain, 31), QString::fromLatin1(invalid) + "incorrect header check"},
        {"raw deflate", deflateZlib(plain, -15), QString::fromLatin1(invalid) + "incorrect header check"},
        {"zip archive signature", QByteArray("PK\x03\x04", 4) + good,
         QString::fromLatin1(invalid) + "incorrect header check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray out;
        QString error;
        EXPECT_FALSE(TClassZip::DecompressStream(c.bytes, out, TClassZip::kDefaultInflateCap, &error));
        // Only the prefix is compared, so zlib's own wording after the colon may vary. The
        // damaged-middle case checks nothing past the colon.
        EXPECT_TRUE(error.startsWith(c.says)) << error.toStdString();
    }
}

TEST(TClassZip, ZipBombStopsAtTheCap)
{
    // Zeros pack very tightly, so a small input would inflate to 64 times the 1 MiB cap used
    // below.
    const QByteArray bomb =
        deflateZlib(QByteArray(64 * 1024 * 1024, '\0')); // 64 MiB of zeros, ~64 KiB packed
    ASSERT_LT(bomb.size(), 200 * 1024);
    QByteArray out;
    QString error;
    EXPECT_FALSE(TClassZip::DecompressStream(bomb, out, 1024 * 1024, &error));
    // The output may hold what was inflated before the stop, but never more than the cap.
    EXPECT_LE(out.size(), 1024 * 1024);
    EXPECT_TRUE(error.contains("more than")) << error.toStdString();
}

TEST(TClassZip, InflatingToExactlyTheCapPassesOneByteMoreFails)
{
    QByteArray plain(4096, Qt::Uninitialized);
    for (int i = 0; i < plain.size(); ++i)
        plain[i] = char('a' + i % 23);
    const QByteArray packed = deflateZlib(plain);
    QByteArray out;
    QString error;
    // The 4096 bytes inflate to exactly the cap and pass.
    EXPECT_TRUE(TClassZip::DecompressStream(packed, out, 4096, &error)) << error.toStdString();
    EXPECT_EQ(out, plain);
    out.clear();
    // The same stream against a cap of 4095 must fail, and the error names that cap.
    EXPECT_FALSE(TClassZip::DecompressStream(packed, out, 4095, &error));
    EXPECT_TRUE(error.contains("more than 4095")) << error.toStdString();
}
