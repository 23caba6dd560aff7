// Stored forms of field values and their variant conversions.
#include "memdata/FieldValues.h"

#include "foundation/core/AnsiText.h"
#include "memdata/TField.h"

#include <QTimeZone>

#include <cmath>
#include <limits>

namespace nv {

namespace {

// Stored ftDateTime values are the date number times this plus the milliseconds since midnight, so
// date number 2 at 06:00 is 2 × 86400000 + 21600000 = 194400000.
constexpr qint64 kMsPerDay = 86400000;
// Julian day of 1 January of year 1 (proleptic Gregorian), minus one: date number 1 is that day.
constexpr qint64 kJulianDayBeforeYear1 = 1721425;

double variantToDouble(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<Currency>())
        return value.value<Currency>().toDouble();
    if (value.metaType().id() == QMetaType::QDateTime) {
        qint32 date = 0, ms = 0;
        DateTimeToStored(value.toDateTime(), date, ms);
        return static_cast<double>(date) * kMsPerDay + ms;
    }
    return value.toDouble();
}

Currency variantToCurrency(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<Currency>())
        return value.value<Currency>();
    return Currency::fromDouble(value.toDouble());
}

QDateTime variantToDateTime(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.metaType().id() == QMetaType::QDate)
        return QDateTime(value.toDate(), QTime(0, 0));
    if (value.metaType().id() == QMetaType::QTime)
        return QDateTime(timeOnlyDate(), value.toTime());
    // Only ISO texts, with or without milliseconds, are read. Any other text gives an invalid
    // date-time, which DateTimeToStored turns into zeros.
    if (value.metaType().id() == QMetaType::QString)
        return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    // A number is an automation date: days since 30 December 1899, the fraction the time of day.
    bool ok = false;
    double days = value.toDouble(&ok);
    if (!ok)
        return {};
    // floor rather than truncation keeps the fraction positive for negative numbers. For -0.25,
    // whole is -1 and 0.75 of a day remains, giving 18:00 on 29 December 1899. For 1.5, the result
    // is 12:00 on 31 December 1899.
    double whole = std::floor(days);
    qint64 ms = std::llround((days - whole) * kMsPerDay);
    return QDateTime(timeOnlyDate().addDays(static_cast<qint64>(whole)), QTime(0, 0)).addMSecs(ms);
}

} // namespace

// A negative limit counts as 0. For 1-byte texts, memchr scans at most limit bytes; for 2-byte
// texts, 16-bit units are read until a zero. With limit 4, "ab" followed by a zero answers 2, and
// four characters without a zero answer 4.
int BufferTextLength(const void* buffer, TFieldType type, int limit)
{
    if (buffer == nullptr)
        return 0;
    const int charSize = CharSizeOf(type);
    if (charSize == 1) {
        const void* zero = std::memchr(buffer, 0, static_cast<size_t>(qMax(limit, 0)));
        return zero ? static_cast<int>(static_cast<const char*>(zero) - static_cast<const char*>(buffer))
                    : qMax(limit, 0);
    }
    if (charSize == 2) {
        const auto* p = static_cast<const char*>(buffer);
        for (int i = 0; i < limit; ++i)
            if (readAt<quint16>(p, i * 2) == 0)
                return i;
        return qMax(limit, 0);
    }
    return 0;
}

void CopyText(const void* source, void* destination, int n, TFieldType type, int sourceLimit)
{
    // charSize is at least 1, so a non-text type (whose length is always 0) still gets one zero
    // byte. memmove lets source and destination overlap. The destination needs room for n + 1
    // characters: with n 2 and source "abc", it gets "ab" and a zero.
    const int charSize = qMax(CharSizeOf(type), 1);
    int length = source ? BufferTextLength(source, type, qMin(n, sourceLimit)) : 0;
    if (length > 0)
        std::memmove(destination, source, static_cast<size_t>(length * charSize));
    std::memset(static_cast<char*>(destination) + length * charSize, 0, static_cast<size_t>(charSize));
}

// fromRawData wraps the bytes without copying them. An empty or negative length gives a null
// QString and reads nothing.
QString decodeSingleByteText(const char* text, int length)
{
    if (length <= 0)
        return QString();
    return DecodeAnsi(QByteArray::fromRawData(text, length));
}

QByteArray encodeSingleByteText(const QString& text)
{
    return EncodeAnsi(text);
}

qint32 dateNumberOf(const QDate& date)
{
    return static_cast<qint32>(date.toJulianDay() - kJulianDayBeforeYear1);
}

QDate dateOfNumber(qint32 number)
{
    return QDate::fromJulianDay(number + kJulianDayBeforeYear1);
}

QDate timeOnlyDate()
{
    return QDate(1899, 12, 30);
}

void DateTimeToStored(const QDateTime& value, qint32& dateNumber, qint32& milliseconds)
{
    // An invalid date-time stores date number 0 and 0 milliseconds.
    dateNumber = value.isValid() ? dateNumberOf(value.date()) : 0;
    milliseconds = value.isValid() ? value.time().msecsSinceStartOfDay() : 0;
}

QDateTime storedToDateTime(TFieldType type, const void* value)
{
    switch (type) {
    case ftDate:
        return QDateTime(dateOfNumber(readAt<qint32>(value)), QTime(0, 0));
    case ftTime:
        // The stored milliseconds are added to midnight of timeOnlyDate, so 90000000, more than a
        // day, lands on 31 December 1899.
        return QDateTime(timeOnlyDate(), QTime(0, 0)).addMSecs(readAt<qint32>(value));
    case ftDateTime: {
        double total = readAt<double>(value);
        // Non-finite totals and totals beyond 1e18 ms give an invalid date-time before any cast to
        // qint64.
        if (!std::isfinite(total) || std::fabs(total) > 1e18)
            return {};
        // floor keeps the milliseconds in 0..kMsPerDay for negative totals: -3600000 gives day -1
        // and 82800000 ms, i.e. 23:00 of date number -1.
        qint64 days = static_cast<qint64>(std::floor(total / kMsPerDay));
        qint64 ms = static_cast<qint64>(total - static_cast<double>(days) * kMsPerDay);
        return QDateTime(QDate::fromJulianDay(days + kJulianDayBeforeYear1), QTime(0, 0)).addMSecs(ms);
    }
    case ftTimeStamp: {
        QDate date(readAt<qint16>(value, 0), readAt<quint16>(value, 2), readAt<quint16>(value, 4));
        QTime time(readAt<quint16>(value, 6), readAt<quint16>(value, 8), readAt<quint16>(value, 10),
                   static_cast<int>(readAt<quint32>(value, 12) % 1000));
        // Milliseconds are taken modulo 1000, and a time the fields don't make valid falls back to
        // midnight while keeping the date.
        return QDateTime(date, time.isValid() ? time : QTime(0, 0));
    }
    default:
        return {};
    }
}

void currencyToBcd(Currency value, void* record, int precision, int decimals)
{
    auto* out = static_cast<unsigned char*>(record);
    std::memset(out, 0, kBcdSize);
    // Precision is clamped to 1..64 digits, the most the 32 packed bytes hold. Decimals are
    // clamped to 0..min(precision, 63), the most the 6 scale bits hold.
    precision = qBound(1, precision, 64);
    decimals = qBound(0, decimals, qMin(precision, 63));
    // The currency holds 4 decimals; rescale to the record's decimals.
    const bool negative = value.scaled < 0;
    // Negating in unsigned arithmetic gives the magnitude even for the smallest qint64, which has
    // no positive counterpart.
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value.scaled)
                                            : static_cast<unsigned long long>(value.scaled);
    // Fewer than 4 decimals truncates the lowest digits: 12.3456 (scaled 123456) with 2 decimals
    // becomes 1234.
    for (int d = decimals; d < 4; ++d)
        magnitude /= 10;
    unsigned char digits[64] = {};
    // More than 4 decimals leaves that many lowest digits zero, so with 6 decimals 123456 is
    // written as 12345600. Digits fill from the last position back, so only the lowest precision
    // digits are placed.
    int extraZeros = qMax(decimals - 4, 0);
    for (int i = precision - 1; i >= 0; --i) {
        if (extraZeros > 0) {
            --extraZeros;
            continue;
        }
        digits[i] = static_cast<unsigned char>(magnitude % 10);
        magnitude /= 10;
    }
    out[0] = static_cast<unsigned char>(precision);
    out[1] = static_cast<unsigned char>(decimals | (negative ? 0x80 : 0));
    for (int i = 0; i < precision; ++i)
        out[2 + i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? digits[i] << 4 : digits[i]);
}

bool bcdToCurrency(const void* record, Currency& value)
{
    const auto* in = static_cast<const unsigned char*>(record);
    const int precision = in[0];
    // Bit 6 of the scale byte is ignored. A precision above 64, or more decimals than digits,
    // refuses the record and leaves value unchanged.
    const int decimals = in[1] & 0x3F;
    const bool negative = (in[1] & 0x80) != 0;
    if (precision > 64 || decimals > precision)
        return false;
    // Accumulate in 128 bits so a wide record is refused rather than wrapped.
    __int128 number = 0;
    const __int128 limit = static_cast<__int128>(std::numeric_limits<qint64>::max());
    for (int i = 0; i < precision; ++i) {
        int digit = (i % 2 == 0) ? (in[2 + i / 2] >> 4) : (in[2 + i / 2] & 0x0F);
        // A half byte above 9 is not a decimal digit, so it refuses the record.
        if (digit > 9)
            return false;
        number = number * 10 + digit;
        if (number > limit * 1000000)
            return false;
    }
    // Rescales to the 4 decimals Currency holds. 1234 with 2 decimals becomes 123400 (12.34);
    // 12345600 with 6 decimals becomes 123456, truncating digits past the fourth decimal.
    for (int d = decimals; d < 4; ++d)
        number *= 10;
    for (int d = 4; d < decimals; ++d)
        number /= 10;
    // The range check comes after rescaling, and the sign is applied only afterwards.
    if (number > limit)
        return false;
    value.scaled = negative ? -static_cast<qint64>(number) : static_cast<qint64>(number);
    return true;
}

bool VariantToNative(const QVariant& value, void* buffer, const TField& field)
{
    return variantToNativeOf(value, buffer, field.DataType(), field.Size(), false);
}

bool variantToNativeOf(const QVariant& value, void* buffer, TFieldType type, int size, bool withRecords)
{
    if (buffer == nullptr)
        return false;
    switch (type) {
    // CopyText copies at most length encoded bytes and then a zero, stopping earlier at a zero
    // inside the encoded text.
    case ftString:
    case ftGuid: {
        const QByteArray bytes = encodeSingleByteText(value.toString());
        // Cut to the field's size on a whole character, never inside one.
        const auto length =
            static_cast<int>(ansiWholeCharsLength(bytes.constData(), bytes.size(), qMax(size, 0)));
        CopyText(bytes.constData(), buffer, length, type, length);
        return true;
    }
    // Here size counts UTF-16 units: at most size are copied and a zero unit follows, so the
    // buffer needs room for size + 1 units.
    case ftWideString: {
        QString text = value.toString();
        CopyText(text.utf16(), buffer, size, type, static_cast<int>(text.size()));
        return true;
    }
    // The cast keeps the low 16 bits: 40000 stores -25536, and for Word, -1 stores 65535.
    case ftSmallint:
        writeAt<qint16>(buffer, static_cast<qint16>(value.toInt()));
        return true;
    case ftWord:
        writeAt<quint16>(buffer, static_cast<quint16>(value.toInt()));
        return true;
    case ftInteger:
    case ftAutoInc:
        writeAt<qint32>(buffer, value.toInt());
        return true;
    case ftBoolean:
        writeAt<qint16>(buffer, value.toBool() ? 1 : 0);
        return true;
    case ftFloat:
    case ftCurrency:
        writeAt<double>(buffer, variantToDouble(value));
        return true;
    case ftBCD:
        // BCD values are always written with precision 32 and 4 decimals, whatever the field's
        // size.
        currencyToBcd(variantToCurrency(value), buffer, 32, 4);
        return true;
    case ftDate:
    case ftTime:
    case ftDateTime: {
        qint32 date = 0, ms = 0;
        // Each of the three types stores its part of one conversion; a value that cannot be read
        // as a date-time stores zeros.
        DateTimeToStored(variantToDateTime(value), date, ms);
        if (type == ftDate)
            writeAt<qint32>(buffer, date);
        else if (type == ftTime)
            writeAt<qint32>(buffer, ms);
        else
            writeAt<double>(buffer, static_cast<double>(date) * kMsPerDay + ms);
        return true;
    }
    case ftLargeint:
        writeAt<qint64>(buffer, value.toLongLong());
        return true;
    case ftTimeStamp: {
        if (!withRecords)
            return false;
        // Year, month, day, hour, minute, second and millisecond go to the offsets
        // storedToDateTime reads them from.
        QDateTime dt = variantToDateTime(value);
        writeAt<qint16>(buffer, static_cast<qint16>(dt.date().year()), 0);
        writeAt<quint16>(buffer, static_cast<quint16>(dt.date().month()), 2);
        writeAt<quint16>(buffer, static_cast<quint16>(dt.date().day()), 4);
        writeAt<quint16>(buffer, static_cast<quint16>(dt.time().hour()), 6);
        writeAt<quint16>(buffer, static_cast<quint16>(dt.time().minute()), 8);
        writeAt<quint16>(buffer, static_cast<quint16>(dt.time().second()), 10);
        writeAt<quint32>(buffer, static_cast<quint32>(dt.time().msec()), 12);
        return true;
    }
    case ftFMTBcd:
        if (!withRecords)
            return false;
        currencyToBcd(variantToCurrency(value), buffer, 32, 4);
        return true;
    default:
        return false;
    }
}

QVariant nativeToVariant(const void* value, TFieldType type, int dataSize, bool withRecords)
{
    if (value == nullptr)
        return VarNull();
    switch (type) {
    case ftString:
    case ftGuid: {
        const auto* text = static_cast<const char*>(value);
        // dataSize bounds the scan, so a value filling its whole field without a zero is still
        // read to its end.
        return decodeSingleByteText(text, BufferTextLength(text, type, dataSize));
    }
    case ftWideString: {
        // Here dataSize is in bytes, so at most dataSize / 2 units are scanned; the units found
        // are copied directly into the QString.
        int length = BufferTextLength(value, type, dataSize / 2);
        QString text(length, Qt::Uninitialized);
        std::memcpy(text.data(), value, static_cast<size_t>(length) * 2);
        return text;
    }
    case ftSmallint:
        return static_cast<qint32>(readAt<qint16>(value));
    case ftWord:
        return static_cast<qint32>(readAt<quint16>(value));
    case ftInteger:
    case ftAutoInc:
        return readAt<qint32>(value);
    case ftBoolean:
        return readAt<qint16>(value) != 0;
    case ftFloat:
    case ftCurrency:
        return readAt<double>(value);
    case ftBCD: {
        Currency c;
        return bcdToCurrency(value, c) ? QVariant::fromValue(c) : VarNull();
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
        return storedToDateTime(type, value);
    case ftLargeint:
        return readAt<qint64>(value);
    case ftTimeStamp:
        return withRecords ? QVariant(storedToDateTime(type, value)) : VarNull();
    case ftFMTBcd: {
        Currency c;
        return withRecords && bcdToCurrency(value, c) ? QVariant::fromValue(c) : VarNull();
    }
    default:
        return VarNull();
    }
}

} // namespace nv
