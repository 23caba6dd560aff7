// The programs' 8-bit code page. Texts written by the Windows programs (settings files, the operation
// log, scrambled passwords) are Chinese code page bytes; we use GB18030, the superset that can carry
// every character, so whatever we write reads back unchanged. Conversion goes through glibc iconv.
#pragma once

#include <QByteArray>
#include <QString>

namespace nv {

// GB18030 bytes to text. Bytes that form no character become U+FFFD; never fails.
QString DecodeAnsi(const QByteArray& bytes);

// Text to GB18030 bytes. Every character has a form (a broken UTF-16 surrogate goes as U+FFFD).
QByteArray EncodeAnsi(const QString& text);

// The length of the longest run of whole GB18030 characters at the start of bytes[0, length) that
// takes at most maxBytes bytes: where a text of that code page may be cut without splitting a
// character.
qsizetype ansiWholeCharsLength(const char* bytes, qsizetype length, qsizetype maxBytes);

// True when bytes are well-formed UTF-8 (an empty array is).
bool isValidUtf8(const QByteArray& bytes);

} // namespace nv
