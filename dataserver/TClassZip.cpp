// zlib inflating of upload batches, bounded in output size.
#include "dataserver/TClassZip.h"

#include <zlib.h>

namespace nv::dataserver {

namespace {

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool TClassZip::DecompressStream(const QByteArray& source, QByteArray& destination, qint64 cap,
                                 QString* error)
{
    // Zero-initialising leaves the allocator hooks null, so zlib uses its defaults. inflateInit
    // expects the zlib wrapper, not raw deflate or gzip.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return fail(error, QStringLiteral("zlib inflate cannot start"));

    qint64 produced = 0;
    qsizetype offset = 0;
    int rc = Z_OK;
    // One stack buffer is reused each round; its output is appended before the next inflate() call
    // overwrites it.
    unsigned char out[kBlockSize];
    while (rc != Z_STREAM_END) {
        // Input is fed in blocks of at most kBlockSize: a 70000-byte source goes in as 32768,
        // 32768 and 4432 bytes.
        if (zs.avail_in == 0) {
            // An empty source breaks out at once with rc still Z_OK, so it is reported below as
            // truncated.
            if (offset >= source.size())
                break; // input exhausted before the end of the stream
            const qsizetype block = std::min<qsizetype>(kBlockSize, source.size() - offset);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.constData() + offset));
            zs.avail_in = static_cast<uInt>(block);
            offset += block;
        }
        zs.next_out = out;
        zs.avail_out = sizeof out;
        rc = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR is not fatal here; it only means that call made no progress.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            const QString reason = zs.msg ? QString::fromLatin1(zs.msg) : QStringLiteral("code %1").arg(rc);
            inflateEnd(&zs);
            return fail(error, QStringLiteral("upload batch is not a valid zlib stream: %1").arg(reason));
        }
        const qint64 got = static_cast<qint64>(sizeof out - zs.avail_out);
        // Checked before appending, so a stream inflating to exactly cap bytes passes, and one
        // byte more fails without being appended.
        if (produced + got > cap) {
            inflateEnd(&zs);
            return fail(error, QStringLiteral("upload batch inflates to more than %1 bytes").arg(cap));
        }
        destination.append(reinterpret_cast<const char*>(out), static_cast<qsizetype>(got));
        produced += got;
        // Stops an endless loop when input remains but a fresh, empty output buffer got nothing.
        if (rc == Z_BUF_ERROR && zs.avail_in != 0 && got == 0) {
            inflateEnd(&zs);
            return fail(error, QStringLiteral("upload batch: zlib made no progress"));
        }
    }
    inflateEnd(&zs);
    // Also catches input that ran out mid-stream; bytes after the stream end are never read.
    if (rc != Z_STREAM_END)
        return fail(error, QStringLiteral("upload batch is truncated (the zlib stream does not end)"));
    return true;
}

} // namespace nv::dataserver
