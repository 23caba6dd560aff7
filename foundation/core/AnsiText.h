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

// True when bytes are well-formed UTF-8 (an empty array is).
bool IsValidUtf8(const QByteArray& bytes);

} // namespace nv
