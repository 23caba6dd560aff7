// Bounds-checked MessagePack reading; see MsgPackReader.h.
#include "foundation/data/MsgPackReader.h"

#include "foundation/data/DataPacketError.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <limits>

namespace nv {

DataPacketError MsgPackReader::errorAt(qsizetype position, const QString& what)
{
    // The message reads "data packet: <what> at byte <position>".
    return DataPacketError(QStringLiteral("data packet: %1 at byte %2").arg(what).arg(position));
}

void MsgPackReader::fail(const QString& what) const
{
    // Reports m_pos. The readers put m_pos back at a value's type byte before failing on a wrong
    // type, so the offset points at that byte.
    throw errorAt(m_pos, what);
}

void MsgPackReader::seek(qsizetype position)
{
    // The end itself (position == m_size) is allowed.
    if (position < 0 || position > m_size)
        fail(QStringLiteral("seek outside the packet"));
    m_pos = position;
}

void MsgPackReader::failAtEnd() const
{
    fail(QStringLiteral("unexpected end of data"));
}

void MsgPackReader::failLength(quint64 length, const char* what) const
{
    fail(QStringLiteral("%1 of %2 exceeds the %3 bytes left")
             .arg(QLatin1String(what))
             .arg(length)
             .arg(remaining()));
}

void MsgPackReader::failTypeByte(uchar b) const
{
    fail(QStringLiteral("invalid type byte 0x%1").arg(b, 2, 16, QLatin1Char('0')));
}

qsizetype MsgPackReader::peekLength() const
{
    // byteAt throws when nothing is left, so an empty remainder fails here.
    const uchar b = byteAt(m_pos);
    quint64 length = 0;
    // Reads the big-endian length after the type byte and stops at the buffer's end instead of
    // reading past it: 0xda 0x01 0x00 gives 256.
    const auto announced = [&](int bytes) {
        quint64 value = 0;
        for (int i = 1; i <= bytes && m_pos + i < m_size; ++i)
            value = (value << 8) | m_data[m_pos + i];
        return value;
    };
    // fixstr keeps its length in the low five bits: 0xa5 announces 5 bytes.
    if (b >= 0xa0 && b <= 0xbf)
        length = b & 0x1f;
    else if (b == 0xc4 || b == 0xd9)
        length = announced(1);
    else if (b == 0xc5 || b == 0xda)
        length = announced(2);
    else if (b == 0xc6 || b == 0xdb)
        length = announced(4);
    // Kinds other than str or bin keep 0. Any length is capped at the bytes left, so a caller
    // sizing from it cannot ask for more than the buffer holds.
    return qsizetype(std::min<quint64>(length, quint64(remaining())));
}

void MsgPackReader::readNil()
{
    if (byteAt(m_pos) != 0xc0)
        fail(QStringLiteral("nil expected"));
    ++m_pos;
}

bool MsgPackReader::readBool()
{
    const uchar b = byteAt(m_pos);
    if (b != 0xc2 && b != 0xc3)
        fail(QStringLiteral("boolean expected"));
    ++m_pos;
    return b == 0xc3;
}

qint64 MsgPackReader::readInt()
{
    const uchar b = byteAt(m_pos);
    // Positive fixint: the byte is the value, 0 to 127.
    if (b <= 0x7f) {
        ++m_pos;
        return b;
    }
    // Negative fixint read as a signed byte: 0xe0 is -32 and 0xff is -1.
    if (b >= 0xe0) {
        ++m_pos;
        return qint64(qint8(b));
    }
    // Kept so a failure points at the type byte, not at the bytes after it.
    const qsizetype start = m_pos;
    ++m_pos;
    switch (b) {
    case 0xcc:
        return qint64(readBigEndian(1));
    case 0xcd:
        return qint64(readBigEndian(2));
    case 0xce:
        return qint64(readBigEndian(4));
    case 0xcf: {
        const quint64 v = readBigEndian(8);
        // A uint64 from 2^63 upward has no qint64 form and is refused.
        if (v > quint64(std::numeric_limits<qint64>::max())) {
            m_pos = start;
            fail(QStringLiteral("integer out of the signed 64-bit range"));
        }
        return qint64(v);
    }
    case 0xd0:
        // The signed forms sign-extend through their narrow types: 0xd0 0xff is -1 and 0xd1 0xff
        // 0xfe is -2.
        return qint64(qint8(readBigEndian(1)));
    case 0xd1:
        return qint64(qint16(readBigEndian(2)));
    case 0xd2:
        return qint64(qint32(readBigEndian(4)));
    case 0xd3:
        return qint64(readBigEndian(8));
    default:
        m_pos = start;
        fail(QStringLiteral("integer expected"));
    }
}

double MsgPackReader::readFloat()
{
    const uchar b = byteAt(m_pos);
    if (b == 0xca) {
        ++m_pos;
        // The float32 bits are copied into a float and widened to double on return.
        const quint32 bits = quint32(readBigEndian(4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    if (b == 0xcb) {
        ++m_pos;
        const quint64 bits = readBigEndian(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    fail(QStringLiteral("float expected"));
}

QByteArray MsgPackReader::readStrBytes()
{
    // Copies the checked bytes, so the result outlives the buffer.
    return readStrView().toByteArray();
}

QString MsgPackReader::readStr()
{
    return decodeText(readStrView());
}

QString MsgPackReader::decodeText(QByteArrayView utf8)
{
    // Decoded into a scratch buffer and copied at its exact length: a text made straight from UTF-8
    // keeps room for one unit per byte, three times what a Chinese character needs, for as long as
    // the packet lives.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // requiredSpace is an upper bound on UTF-16 units; up to 256 units fit on the stack without a
    // heap allocation.
    QVarLengthArray<QChar, 256> units(decoder.requiredSpace(utf8.size()));
    // appendToBuffer returns the end of what it wrote, so end minus start is the real unit count.
    const QChar* end = decoder.appendToBuffer(units.data(), utf8);
    return QString(units.constData(), end - units.constData());
}

QByteArray MsgPackReader::readBin()
{
    const uchar b = byteAt(m_pos);
    quint64 length;
    const qsizetype start = m_pos;
    ++m_pos;
    if (b == 0xc4)
        length = readBigEndian(1);
    else if (b == 0xc5)
        length = readBigEndian(2);
    else if (b == 0xc6)
        length = readBigEndian(4);
    else {
        m_pos = start;
        fail(QStringLiteral("binary expected"));
    }
    // A binary needs one byte per byte of length, so the length is checked against the bytes left
    // before the QByteArray is allocated.
    const qsizetype n = checkedLength(length, 1, "binary length");
    QByteArray bytes(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return bytes;
}

quint32 MsgPackReader::readArrayHeader()
{
    const uchar b = byteAt(m_pos);
    quint64 count;
    const qsizetype start = m_pos;
    ++m_pos;
    if (b >= 0x90 && b <= 0x9f)
        count = b & 0x0f;
    else if (b == 0xdc)
        count = readBigEndian(2);
    else if (b == 0xdd)
        count = readBigEndian(4);
    else {
        m_pos = start;
        fail(QStringLiteral("array expected"));
    }
    // Each element takes at least one byte: 0xdd announcing four billion elements with 10 bytes
    // left fails before a caller reserves room for them.
    return quint32(checkedLength(count, 1, "array count"));
}

quint32 MsgPackReader::readMapHeader()
{
    const uchar b = byteAt(m_pos);
    quint64 count;
    const qsizetype start = m_pos;
    ++m_pos;
    if (b >= 0x80 && b <= 0x8f)
        count = b & 0x0f;
    else if (b == 0xde)
        count = readBigEndian(2);
    else if (b == 0xdf)
        count = readBigEndian(4);
    else {
        m_pos = start;
        fail(QStringLiteral("map expected"));
    }
    // Two bytes per entry at least: with 9 bytes left, at most 4 entries pass.
    return quint32(checkedLength(count, 2, "map count"));
}

qint8 MsgPackReader::readExt(QByteArray* payload)
{
    const uchar b = byteAt(m_pos);
    quint64 length;
    const qsizetype start = m_pos;
    ++m_pos;
    switch (b) {
    // fixext forms carry their payload length in the type byte itself: 1, 2, 4, 8 or 16.
    case 0xd4:
        length = 1;
        break;
    case 0xd5:
        length = 2;
        break;
    case 0xd6:
        length = 4;
        break;
    case 0xd7:
        length = 8;
        break;
    case 0xd8:
        length = 16;
        break;
    case 0xc7:
        length = readBigEndian(1);
        break;
    case 0xc8:
        length = readBigEndian(2);
        break;
    case 0xc9:
        length = readBigEndian(4);
        break;
    default:
        m_pos = start;
        fail(QStringLiteral("extension value expected"));
    }
    // The signed extension type sits between the length and the payload, so it is read before the
    // length is checked against what follows.
    const qint8 type = qint8(readBigEndian(1));
    const qsizetype n = checkedLength(length, 1, "extension length");
    // With a null `payload`, the value is only moved past, with no copy.
    if (payload)
        *payload = QByteArray(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return type;
}

void MsgPackReader::skip(int maxDepth)
{
    // Each level of nesting lowers the depth by one. With a depth of 2, an array inside an array
    // passes while the inner one is empty, and fails on the inner one's first element.
    if (maxDepth <= 0)
        fail(QStringLiteral("values nested too deeply"));
    // peekKind throws on 0xc1, the one byte with no kind.
    switch (peekKind()) {
    case Kind::Nil:
        readNil();
        return;
    case Kind::Bool:
        readBool();
        return;
    case Kind::Int:
        // The unsigned 64-bit form is valid MessagePack even where readInt refuses it.
        if (byteAt(m_pos) == 0xcf) {
            ++m_pos;
            // Reads past the eight value bytes without the signed range check.
            readBigEndian(8);
        } else {
            readInt();
        }
        return;
    case Kind::Float:
        readFloat();
        return;
    case Kind::Str: {
        // Skipped text is not decoded, so only its length matters.
        const uchar b = byteAt(m_pos++);
        const quint64 length = b >= 0xa0 && b <= 0xbf ? b & 0x1f
                                                      : readBigEndian(b == 0xd9   ? 1
                                                                      : b == 0xda ? 2
                                                                                  : 4);
        // Skipped text is not checked for UTF-8.
        m_pos += checkedLength(length, 1, "text length");
        return;
    }
    case Kind::Bin:
        readBin();
        return;
    case Kind::Ext:
        readExt(nullptr);
        return;
    case Kind::Array: {
        const quint32 n = readArrayHeader();
        for (quint32 i = 0; i < n; ++i)
            skip(maxDepth - 1);
        return;
    }
    case Kind::Map: {
        const quint32 n = readMapHeader();
        // A map holds 2 × n values, a key and a value per entry.
        for (quint32 i = 0; i < 2 * n; ++i)
            skip(maxDepth - 1);
        return;
    }
    }
}

QByteArrayView MsgPackReader::readStrView()
{
    const uchar b = byteAt(m_pos);
    const qsizetype start = m_pos;
    quint64 length;
    ++m_pos;
    if (b >= 0xa0 && b <= 0xbf) {
        length = b & 0x1f;
    } else if (b == 0xd9) {
        length = readBigEndian(1);
    } else if (b == 0xda) {
        length = readBigEndian(2);
    } else if (b == 0xdb) {
        length = readBigEndian(4);
    } else {
        m_pos = start;
        fail(QStringLiteral("text expected"));
    }
    const qsizetype n = checkedLength(length, 1, "text length");
    // Points into the buffer with no copy.
    const QByteArrayView view(reinterpret_cast<const char*>(m_data + m_pos), n);
    // Checked before m_pos moves past the payload, so a failure names the payload's first byte.
    if (!view.isValidUtf8())
        fail(QStringLiteral("text is not valid UTF-8"));
    m_pos += n;
    return view;
}

// Like readBin, but the view stays valid only while the buffer does.
QByteArrayView MsgPackReader::readBinView()
{
    const uchar b = byteAt(m_pos);
    const qsizetype start = m_pos;
    quint64 length;
    ++m_pos;
    if (b == 0xc4) {
        length = readBigEndian(1);
    } else if (b == 0xc5) {
        length = readBigEndian(2);
    } else if (b == 0xc6) {
        length = readBigEndian(4);
    } else {
        m_pos = start;
        fail(QStringLiteral("binary expected"));
    }
    const qsizetype n = checkedLength(length, 1, "binary length");
    const QByteArrayView view(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return view;
}

} // namespace nv
