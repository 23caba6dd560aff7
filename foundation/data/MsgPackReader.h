// A bounds-checked reader of MessagePack values over a byte buffer, for input from outside the
// process (data packets from clients). Every length and count is checked against the bytes that
// remain before anything is allocated, nesting is bounded, and any violation throws DataPacketError
// naming the byte offset. It reads only what a data packet uses; it never trusts the buffer.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>

#include "foundation/data/DataPacketError.h"

namespace nv {

class MsgPackReader
{
public:
    enum class Kind
    {
        Nil,
        Bool,
        Int,
        Float,
        Str,
        Bin,
        Array,
        Map,
        Ext
    };

    MsgPackReader(const char* data, qsizetype size)
        : m_data(reinterpret_cast<const uchar*>(data)), m_size(size)
    {
    }

    qsizetype position() const { return m_pos; }
    void seek(qsizetype position);
    bool atEnd() const { return m_pos >= m_size; }
    qsizetype remaining() const { return m_size - m_pos; }

    // The kind of the next value, without consuming it. It and the bounds checks below run for
    // every cell of a large result, so they are inline, their failures out of line.
    Kind peekKind() const;
    // The payload length the next value announces when it is a str or bin, at most the bytes left
    // (reading it checks the rest); 0 for any other kind. Without consuming anything.
    qsizetype peekLength() const;

    void readNil();
    bool readBool();
    // Any MessagePack integer that fits in a signed 64-bit value.
    qint64 readInt();
    // float32 or float64.
    double readFloat();
    QString readStr();
    // A str's UTF-8 bytes (checked already) as readStr gives them: a leading byte-order mark is kept,
    // since it is part of the text that was sent, and the text takes no more room than it needs.
    static QString decodeText(QByteArrayView utf8);
    // The raw bytes of a str without decoding them (UTF-8 checked).
    QByteArray readStrBytes();
    QByteArray readBin();
    // Element count of an array (each element needs at least one byte, so a count larger than the
    // bytes left is refused).
    quint32 readArrayHeader();
    // Entry count of a map (two bytes at least per entry).
    quint32 readMapHeader();
    // An extension value: its type and its payload.
    qint8 readExt(QByteArray* payload);

    // A str's or a bin's bytes in place, without a copy (the str's UTF-8 checked); valid while the
    // buffer is.
    QByteArrayView readStrView();
    QByteArrayView readBinView();

    // Moves past one value of any kind, nested no deeper than maxDepth.
    void skip(int maxDepth = 32);

    [[noreturn]] void fail(const QString& what) const;
    // The failure at a given byte offset, for the caller to throw.
    static DataPacketError errorAt(qsizetype position, const QString& what);

private:
    uchar byteAt(qsizetype position) const
    {
        if (position >= m_size) [[unlikely]]
            failAtEnd();
        return m_data[position];
    }
    quint64 readBigEndian(int bytes)
    {
        if (remaining() < bytes) [[unlikely]]
            failAtEnd();
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | m_data[m_pos + i];
        m_pos += bytes;
        return value;
    }
    qsizetype checkedLength(quint64 length, qsizetype minBytesEach, const char* what)
    {
        if (length > quint64(remaining()) / quint64(minBytesEach)) [[unlikely]]
            failLength(length, what);
        return qsizetype(length);
    }
    [[noreturn]] void failTypeByte(uchar b) const;
    [[noreturn]] void failAtEnd() const;
    [[noreturn]] void failLength(quint64 length, const char* what) const;

    const uchar* m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

namespace msgpack_detail {

// The kind each type byte announces; NoKind for the one byte MessagePack leaves unused.
constexpr uchar NoKind = 0xff;

constexpr std::array<uchar, 256> kindsOfTypeBytes()
{
    using Kind = MsgPackReader::Kind;
    std::array<uchar, 256> kinds{};
    const auto set = [&kinds](int from, int to, Kind kind) {
        for (int b = from; b <= to; ++b)
            kinds[std::size_t(b)] = uchar(kind);
    };
    set(0x00, 0x7f, Kind::Int);
    set(0x80, 0x8f, Kind::Map);
    set(0x90, 0x9f, Kind::Array);
    set(0xa0, 0xbf, Kind::Str);
    set(0xc0, 0xc0, Kind::Nil);
    kinds[0xc1] = NoKind;
    set(0xc2, 0xc3, Kind::Bool);
    set(0xc4, 0xc6, Kind::Bin);
    set(0xc7, 0xc9, Kind::Ext);
    set(0xca, 0xcb, Kind::Float);
    set(0xcc, 0xd3, Kind::Int);
    set(0xd4, 0xd8, Kind::Ext);
    set(0xd9, 0xdb, Kind::Str);
    set(0xdc, 0xdd, Kind::Array);
    set(0xde, 0xdf, Kind::Map);
    set(0xe0, 0xff, Kind::Int);
    return kinds;
}

inline constexpr std::array<uchar, 256> KindOfTypeByte = kindsOfTypeBytes();

} // namespace msgpack_detail

inline MsgPackReader::Kind MsgPackReader::peekKind() const
{
    const uchar b = byteAt(m_pos);
    const uchar kind = msgpack_detail::KindOfTypeByte[b];
    if (kind == msgpack_detail::NoKind) [[unlikely]]
        failTypeByte(b);
    return Kind(kind);
}

} // namespace nv
