// Inflating the compressed upload batch of a till: exactly one zlib stream (two header bytes, deflate
// data, Adler-32 trailer; raw deflate and gzip are refused). The inflated size is capped so that a small
// upload cannot expand to gigabytes in the server's memory. Bytes after the end of the stream are
// ignored.
#pragma once

#include <QByteArray>
#include <QString>

namespace nv::dataserver {

class TClassZip
{
public:
    // Largest inflated batch the server accepts unless told otherwise.
    static constexpr qint64 kDefaultInflateCap = qint64(64) * 1024 * 1024;
    // Work block of the inflater, for input and output alike.
    static constexpr int kBlockSize = 32768;

    // Inflates the whole of source into destination (appended). Returns False, with a reason in
    // *error when given, for a bad header, bad data, a wrong check value, a stream that ends early or
    // an inflated size above cap; destination then holds whatever was inflated before the failure.
    static bool DecompressStream(const QByteArray& source, QByteArray& destination,
                                 qint64 cap = kDefaultInflateCap, QString* error = nullptr);
};

} // namespace nv::dataserver
