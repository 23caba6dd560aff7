// Upload batches as a till packs them; see UploadStream.h.
#include "bench/support/UploadStream.h"

#include <zlib.h>

#include <cstring>

namespace nv::bench {

namespace {

// Lowest byte first: 8000 over 4 bytes gives 0x40 0x1F 0x00 0x00.
void putLe(QByteArray& out, qint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

} // namespace

QByteArray uploadStreamHead()
{
    QByteArray out("Ver");
    const double version = 2.0;
    quint64 bits;
    // Writes the IEEE bit pattern of 2.0, not an integer 2.
    std::memcpy(&bits, &version, sizeof bits);
    putLe(out, qint64(bits), 8);
    putLe(out, 1, 4);
    putLe(out, 8000, 4);
    putLe(out, 1, 2);
    putLe(out, 4, 2);
    // The length 4 takes the terminating zero after "SQL" too.
    out.append("SQL", 4);
    return out;
}

void appendUploadRow(QByteArray& stream, const QByteArray& statement)
{
    // Each row is a byte 1, the 4-byte length, then the bytes; "abc" gives 01 03 00 00 00 61 62
    // 63.
    stream.append(char(1));
    putLe(stream, statement.size(), 4);
    stream += statement;
}

QByteArray packUploadBatch(const QStringList& statements)
{
    QByteArray out = uploadStreamHead();
    for (const QString& s : statements)
        appendUploadRow(out, s.toLatin1());
    // compressBound gives the worst-case size; compress2 writes the real size back, and resize
    // trims to it.
    uLongf size = compressBound(uLong(out.size()));
    QByteArray packed(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(out.constData()),
              uLong(out.size()), Z_DEFAULT_COMPRESSION);
    packed.resize(qsizetype(size));
    return packed;
}

} // namespace nv::bench
