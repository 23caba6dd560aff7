// Comparison of stored field values (the bytes after a slot's flag) by field type: the one
// ordering that sorting, sorted-position searches, index items and key checks share.
// A value pointer of nullptr stands for null, which sorts before every value.
#pragma once

#include <QString>
#include <QtGlobal>

namespace nv {

class StoredValueComparer
{
public:
    // How a column's values compare; derived once from the field type.
    enum class Kind : quint8
    {
        Text8,    // 1-byte characters, zero-terminated (String, Guid)
        Text16,   // 2-byte characters, zero-terminated (WideString)
        Int16,    // Smallint
        UInt16,   // Word
        Int32,    // Integer, AutoInc, Date (day number), Time (milliseconds)
        Int64,    // Largeint
        Boolean,  // 16-bit, any value but 0 is true
        Double,   // Float, Currency, DateTime
        Bcd,      // the 34-byte decimal record, compared as currency
        AllEqual, // TimeStamp, FMTBcd: no ordering of their own
    };

    // -1 when a sorts before b, 0 when equal, 1 when after. textBytes bounds the bytes a text
    // may occupy (its column width), so a text without its terminator is never overrun.
    static int Compare(Kind kind, const void* a, const void* b, bool ignoreCase, int textBytes);

    // The text part: locale order of two stored texts.
    static int CompareTextValues(Kind kind, const void* a, const void* b, bool ignoreCase, int textBytes);

    // A stored text as a string (1-byte texts as the dataset stores them: UTF-8, or the tills'
    // code page when not valid UTF-8).
    static QString storedText(Kind kind, const void* value, int textBytes);
    // Characters before the terminator, at most the column's characters.
    static int StoredTextLength(Kind kind, const void* value, int textBytes);

    // The decimal record as currency units (value x 10,000), rounded half away from zero and
    // clamped to the 64-bit range.
    static qint64 bcdToScaledCurrency(const void* bcd);
};

} // namespace nv
