// Comparison of stored field values; see StoredValueComparer.h.
#include "memdata/StoredValueComparer.h"

#include "memdata/FieldValues.h"
#include "memdata/TextCollator.h"

#include <QVarLengthArray>

#include <cmath>
#include <cstring>
#include <limits>

namespace nv {

namespace {

// Reads through memcpy so a value at any byte offset in a row can be loaded without an alignment
// requirement.
template <typename T> T Load(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Needs only operator<, so two values where neither is less (equal numbers) give 0.
template <typename T> int Order(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Doubles read from outside may hold NaN; giving NaN a place (after every number) keeps the
// ordering total, which sorting relies on.
int orderDoubles(double a, double b)
{
    // Two NaNs compare equal and a NaN sorts after any number, so orderDoubles(NaN, 1.0) is 1 and
    // orderDoubles(NaN, NaN) is 0.
    const bool aNan = std::isnan(a), bNan = std::isnan(b);
    if (aNan || bNan)
        return aNan == bNan ? 0 : (aNan ? 1 : -1);
    return Order(a, b);
}

int length8(const char* text, int maxBytes)
{
    // The search stops at maxBytes, so a text that fills its column without a terminator has
    // length maxBytes.
    const void* zero = std::memchr(text, 0, static_cast<size_t>(maxBytes));
    return zero ? static_cast<int>(static_cast<const char*>(zero) - text) : maxBytes;
}

int length16(const char* text, int maxBytes)
{
    int n = 0;
    // Counts whole 2-byte units only; an odd last byte of maxBytes is never read.
    for (const int units = maxBytes / 2; n < units; ++n)
        if (Load<char16_t>(text + 2 * n) == 0)
            break;
    return n;
}

// A text in UTF-16 for the collator, without a heap allocation for the usual short ASCII text.
using Utf16Buffer = QVarLengthArray<char16_t, 256>;

QStringView widen(StoredValueComparer::Kind kind, const void* value, int textBytes, Utf16Buffer& buffer,
                  QString& decoded)
{
    const char* text = static_cast<const char*>(value);
    // Copied into the buffer rather than viewed in place, so the QStringView gets char16_t storage
    // with proper alignment.
    if (kind == StoredValueComparer::Kind::Text16) {
        const int n = length16(text, textBytes);
        buffer.resize(n);
        std::memcpy(buffer.data(), text, static_cast<size_t>(n) * 2);
        return QStringView(buffer.data(), n);
    }
    const int n = length8(text, textBytes);
    bool ascii = true;
    // Only pure 7-bit text can be widened byte by byte; any byte of 0x80 or above sends the whole
    // text through storedText's decoding.
    for (int i = 0; i < n && ascii; ++i)
        ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (!ascii) {
        decoded = StoredValueComparer::storedText(kind, value, textBytes);
        // The view points into decoded, so decoded must outlive the returned view;
        // CompareTextValues keeps both as locals for that reason.
        return decoded;
    }
    buffer.resize(n);
    for (int i = 0; i < n; ++i)
        buffer[i] = static_cast<char16_t>(text[i]);
    return QStringView(buffer.data(), n);
}

} // namespace

QString StoredValueComparer::storedText(Kind kind, const void* value, int textBytes)
{
    if (!value)
        return QString();
    const char* text = static_cast<const char*>(value);
    if (kind == Kind::Text16)
        return QString(reinterpret_cast<const QChar*>(text), length16(text, textBytes));
    if (kind != Kind::Text8)
        return QString();
    return decodeSingleByteText(text, length8(text, textBytes));
}

int StoredValueComparer::StoredTextLength(Kind kind, const void* value, int textBytes)
{
    if (!value)
        return 0;
    if (kind == Kind::Text8)
        return length8(static_cast<const char*>(value), textBytes);
    if (kind == Kind::Text16)
        return length16(static_cast<const char*>(value), textBytes);
    return 0;
}

int StoredValueComparer::CompareTextValues(Kind kind, const void* a, const void* b, bool ignoreCase,
                                           int textBytes)
{
    Utf16Buffer bufferA, bufferB;
    QString decodedA, decodedB;
    // Each side gets its own buffer and QString, since each returned view may point into them.
    const QStringView textA = widen(kind, a, textBytes, bufferA, decodedA);
    const QStringView textB = widen(kind, b, textBytes, bufferB, decodedB);
    return TextCollator::Compare(textA, textB, ignoreCase);
}

qint64 StoredValueComparer::bcdToScaledCurrency(const void* bcd)
{
    const auto* bytes = static_cast<const unsigned char*>(bcd);
    const int precision = qMin<int>(bytes[0], 64);
    const bool negative = (bytes[1] & 0x80) != 0;
    const int scale = bytes[1] & 0x3F;
    // Digits are collected in 128 bits, and collection stops once the cap is reached, so up to 64
    // nibbles cannot overflow; nibbles above 9 count as 9.
    __int128 digits = 0;
    const __int128 cap = static_cast<__int128>(std::numeric_limits<qint64>::max()) * 100000;
    for (int i = 0; i < precision; ++i) {
        const int nibble = (i % 2 == 0) ? (bytes[2 + i / 2] >> 4) : (bytes[2 + i / 2] & 0x0F);
        if (digits < cap)
            digits = digits * 10 + qMin(nibble, 9);
    }
    __int128 scaled = digits;
    // Converts to ten-thousandths, for example precision 3 with digits 1,2,3 and scale 2 (1.23)
    // gives 123 times 100, which is 12300.
    if (scale < 4) {
        for (int i = scale; i < 4 && scaled < cap; ++i)
            scaled *= 10;
    } else if (scale - 4 > 30) {
        scaled = 0; // below a ten-thousandth at the 64 digits the record can hold
    } else {
        __int128 divisor = 1;
        for (int i = 4; i < scale; ++i)
            divisor *= 10;
        // With scale 6 and digits 1234567 (1.234567), the divisor is 100 and (1234567 + 50) / 100
        // is 12346; the sign is applied afterwards, so rounding is half away from zero.
        scaled = (digits + divisor / 2) / divisor;
    }
    const __int128 limit = std::numeric_limits<qint64>::max();
    if (scaled > limit)
        scaled = limit;
    return static_cast<qint64>(negative ? -scaled : scaled);
}

int StoredValueComparer::Compare(Kind kind, const void* a, const void* b, bool ignoreCase, int textBytes)
{
    // Null is the smallest value: (null, null) is 0, (null, x) is -1 and (x, null) is 1, for every
    // kind.
    if (!a || !b)
        return (!a && !b) ? 0 : (!a ? -1 : 1);
    switch (kind) {
    case Kind::Text8:
    case Kind::Text16:
        return CompareTextValues(kind, a, b, ignoreCase, textBytes);
    case Kind::Int16:
        return Order(Load<qint16>(a), Load<qint16>(b));
    case Kind::UInt16:
        return Order(Load<quint16>(a), Load<quint16>(b));
    case Kind::Int32:
        return Order(Load<qint32>(a), Load<qint32>(b));
    case Kind::Int64:
        return Order(Load<qint64>(a), Load<qint64>(b));
    case Kind::Boolean:
        // Any non-zero word is true, so 1 and 0xFFFF are equal and false sorts before true.
        return Order(Load<quint16>(a) != 0, Load<quint16>(b) != 0);
    case Kind::Double:
        return orderDoubles(Load<double>(a), Load<double>(b));
    case Kind::Bcd:
        return Order(bcdToScaledCurrency(a), bcdToScaledCurrency(b));
    case Kind::AllEqual:
        return 0;
    }
    return 0;
}

} // namespace nv
