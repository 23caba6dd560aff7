// Scrambling of the passwords kept in settings files: the password's bytes in the programs' code page
// (GB18030), each combined by exclusive-or with one byte of a three-byte key, written as upper-case
// hexadecimal. Every program uses the same key, since one program writes what others read. The key
// is a setting: NVSOFT_PASS_KEY (six hexadecimal digits) in the environment of every program, with a
// built-in default when unset. It is never logged or shown.
// This keeps passwords from being read at a glance; it is not encryption.
#pragma once

#include <QByteArray>
#include <QString>

namespace nv {

// XorWithKey, then TextToHex, of the code page bytes of `s`.
QString EncodePass(const QString& s);
// HexToText, then XorWithKey, decoded from the code page.
QString DecodePass(const QString& s);

// Byte n (counting from 1) combined with key byte n mod 3. Applying it twice gives the bytes back.
QByteArray XorWithKey(const QByteArray& bytes);
// Two upper-case hexadecimal digits per byte, high digit first.
QString TextToHex(const QByteArray& bytes);
// The bytes that the hexadecimal digits of `s` stand for. Non-digits are skipped; a digit not
// followed by another digit is a byte on its own, and the non-digit after it is passed over.
QByteArray HexToText(const QString& s);

} // namespace nv
