// Test batches as tills send them: an in-memory dataset stream (version 2.0, text values with a flag
// byte) with one text field per name given, compressed as one zlib stream.
#pragma once

#include "foundation/core/AnsiText.h"

#include <QByteArray>
#include <QStringList>
#include <QtEndian>

#include <zlib.h>

namespace nv::test {

inline void putLe(QByteArray& out, qint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// One text column named `fieldName`; each statement is one row, given as the bytes a till sends.
inline QByteArray MemDataStreamOfBytes(const QList<QByteArray>& statements,
                                       const QByteArray& fieldName = "SQL")
{
    QByteArray out("Ver");
    const double version = 2.0;
    quint64 bits;
    std::memcpy(&bits, &version, sizeof bits);
    putLe(out, qint64(bits), 8);
    putLe(out, 1, 4);    // one field
    putLe(out, 8000, 4); // size in characters
    putLe(out, 1, 2);    // String
    putLe(out, fieldName.size() + 1, 2);
    out += fieldName;
    out.append('\0');
    for (const QByteArray& text : statements) {
        out.append(char(1));
        putLe(out, text.size(), 4);
        out += text;
    }
    return out;
}

// The same with statements given as text (encoded as the tills' code page).
inline QByteArray MemDataStream(const QStringList& statements, const QByteArray& fieldName = "SQL")
{
    QList<QByteArray> bytes;
    for (const QString& statement : statements)
        bytes << EncodeAnsi(statement);
    return MemDataStreamOfBytes(bytes, fieldName);
}

inline QByteArray Zlib(const QByteArray& plain, int level = Z_DEFAULT_COMPRESSION)
{
    uLongf size = compressBound(uLong(plain.size()));
    QByteArray out(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.constData()),
              uLong(plain.size()), level);
    out.resize(qsizetype(size));
    return out;
}

inline QByteArray UploadBatchBytes(const QStringList& statements)
{
    return Zlib(MemDataStream(statements));
}

} // namespace nv::test
