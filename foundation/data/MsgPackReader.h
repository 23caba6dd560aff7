// A bounds-checked reader of MessagePack values over a byte buffer, for input from outside the
// process (data packets from clients). Every length and count is checked against the bytes that
// remain before anything is allocated, nesting is bounded, and any violation throws DataPacketError
// naming the byte offset. It reads only what a data packet uses; it never trusts the buffer.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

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

    // The kind of the next value, without consuming it.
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
    uchar byteAt(qsizetype position) const;
    quint64 readBigEndian(int bytes);
    qsizetype checkedLength(quint64 length, qsizetype minBytesEach, const char* what);

    const uchar* m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

} // namespace nv
