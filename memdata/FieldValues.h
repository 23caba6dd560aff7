// Conversions between variant values (foundation/core/Variant.h) and the stored forms of field
// values: little-endian integers, doubles, the date number, the binary-coded decimal record, the
// time-stamp record and zero-terminated texts. The dataset base, the dataset and its stream reader
// share them.
#pragma once

#include "foundation/core/Variant.h"
#include "memdata/FieldTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstring>

namespace nv {

class TField;

// Unaligned little-endian access to stored values (the machine is little-endian, as the stored
// forms are).
template <typename T> inline T readAt(const void* buffer, int offset = 0)
{
    T value;
    std::memcpy(&value, static_cast<const char*>(buffer) + offset, sizeof(T));
    return value;
}
template <typename T> inline void writeAt(void* buffer, T value, int offset = 0)
{
    std::memcpy(static_cast<char*>(buffer) + offset, &value, sizeof(T));
}

inline qint32 ReadInt32At(const void* buffer, int offset)
{
    return readAt<qint32>(buffer, offset);
}
inline void WriteInt32At(void* buffer, qint32 value, int offset)
{
    writeAt<qint32>(buffer, value, offset);
}
inline quint8 ReadByteAt(const void* buffer, int offset)
{
    return readAt<quint8>(buffer, offset);
}
inline void WriteByteAt(void* buffer, quint8 value, int offset)
{
    writeAt<quint8>(buffer, value, offset);
}

// Characters before the first zero character, reading 1-byte or 2-byte characters by type; at most
// limit characters are examined (so a text without its zero is never over-read); 0 for other types.
int BufferTextLength(const void* buffer, TFieldType type, int limit);
// Copies the characters of source before its first zero, at most n of them, and writes one zero
// character after them; source is read no further than sourceLimit characters.
void CopyText(const void* source, void* destination, int n, TFieldType type, int sourceLimit);

// Texts of 1-byte fields (String, Guid, memo blobs, stream field names) are in the programs' code
// page, GB18030, as the tills write them: always decoded and encoded as such, never guessed per value
// (a GB18030 word may well be valid UTF-8 too).
QString decodeSingleByteText(const char* text, int length);
QByteArray encodeSingleByteText(const QString& text);

// Date number: days since 1 January of year 1, plus one (1 January of year 1 is 1).
qint32 dateNumberOf(const QDate& date);
QDate dateOfNumber(qint32 number);
// Splits a date-time into its date number and milliseconds since midnight.
void DateTimeToStored(const QDateTime& value, qint32& dateNumber, qint32& milliseconds);
QDateTime storedToDateTime(TFieldType type, const void* value);
// The date that a time-only value carries in the automation value model.
QDate timeOnlyDate();

// Binary-coded decimal record: precision byte, sign-and-scale byte (sign in bit 7, decimals in bits
// 0..5), 32 bytes holding 64 packed digits, the first digit in the high half of the first byte.
constexpr int kBcdSize = 34;
void currencyToBcd(Currency value, void* record, int precision = 32, int decimals = 4);
bool bcdToCurrency(const void* record, Currency& value);

// Time-stamp record: year (signed 16-bit), month, day, hour, minute, second (unsigned 16-bit each),
// milliseconds (unsigned 32-bit).
constexpr int kTimeStampSize = 16;

// Variant to stored value for search keys and field assignment. Only the types the dataset converts
// for searching succeed; others leave the buffer as it is and answer false.
bool VariantToNative(const QVariant& value, void* buffer, const TField& field);
// The same by type and size; withRecords also converts the time-stamp and FMTBcd records (field
// assignment needs them, search keys do not).
bool variantToNativeOf(const QVariant& value, void* buffer, TFieldType type, int size, bool withRecords);
// Stored value to variant; withRecords as above (otherwise those types give Null).
QVariant nativeToVariant(const void* value, TFieldType type, int dataSize, bool withRecords);

} // namespace nv
