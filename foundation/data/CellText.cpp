// Text forms of date, time and decimal cells; see CellText.h.
#include "foundation/data/CellText.h"

#include <limits>

namespace nv {

namespace {

// Fills the buffer right to left, so a short value gets leading zeros: (7, 3) gives "007". Callers
// pass widths 2 and 3 with values that fit them.
void appendDigits(QByteArray& out, int value, int width)
{
    char buffer[8];
    for (int i = width - 1; i >= 0; --i) {
        buffer[i] = char('0' + value % 10);
        value /= 10;
    }
    out.append(buffer, width);
}

// Reads exactly `width` digits at `pos`.
bool readDigits(QStringView text, qsizetype& pos, int width, int& value)
{
    // The bounds check comes first, so a text too short for the width fails without reading past
    // its end.
    if (pos + width > text.size())
        return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
        const QChar c = text[pos + i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        value = value * 10 + (c.unicode() - '0');
    }
    // The position advances only on success, so a failed read leaves it where it was.
    pos += width;
    return true;
}

bool expect(QStringView text, qsizetype& pos, char c)
{
    // Advances past the character only when it matches.
    if (pos >= text.size() || text[pos] != QLatin1Char(c))
        return false;
    ++pos;
    return true;
}

std::optional<QDate> parseDate(QStringView text, qsizetype& pos)
{
    int y, m, d;
    // The widths are fixed, so "2024-3-7" fails; only "2024-03-07" is accepted.
    if (!readDigits(text, pos, 4, y) || !expect(text, pos, '-') || !readDigits(text, pos, 2, m) ||
        !expect(text, pos, '-') || !readDigits(text, pos, 2, d))
        return std::nullopt;
    // Year 0000 is rejected, and QDate::isValid rejects days such as 2023-02-29.
    if (y < 1 || !QDate::isValid(y, m, d))
        return std::nullopt;
    return QDate(y, m, d);
}

std::optional<QTime> parseTime(QStringView text, qsizetype& pos)
{
    int h, mi, s = 0, ms = 0;
    if (!readDigits(text, pos, 2, h) || !expect(text, pos, ':') || !readDigits(text, pos, 2, mi))
        return std::nullopt;
    // Seconds are optional, and a fraction is read only after seconds.
    if (pos < text.size() && text[pos] == QLatin1Char(':')) {
        ++pos;
        if (!readDigits(text, pos, 2, s))
            return std::nullopt;
        if (pos < text.size() && text[pos] == QLatin1Char('.')) {
            ++pos;
            // Fractions finer than a millisecond are cut off.
            int digits = 0;
            while (pos < text.size() && text[pos] >= QLatin1Char('0') && text[pos] <= QLatin1Char('9')) {
                // Only the first three fraction digits count: ".12345" gives 123. Shorter
                // fractions are padded below, so ".5" gives 5 and then 500.
                if (digits < 3)
                    ms = ms * 10 + (text[pos].unicode() - '0');
                ++digits;
                ++pos;
            }
            if (digits == 0)
                return std::nullopt;
            for (int i = digits; i < 3; ++i)
                ms *= 10;
        }
    }
    // QTime::isValid rejects values such as 24:00 or 12:60.
    if (!QTime::isValid(h, mi, s, ms))
        return std::nullopt;
    return QTime(h, mi, s, ms);
}

} // namespace

bool appendDateText(QByteArray& out, QDate date)
{
    // The year must fit the fixed four digits, so years outside 1 to 9999 are refused before
    // anything is written.
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return false;
    char text[10];
    int y = date.year(), m = date.month(), d = date.day();
    for (int i = 3; i >= 0; --i, y /= 10)
        text[i] = char('0' + y % 10);
    text[4] = '-';
    text[5] = char('0' + m / 10);
    text[6] = char('0' + m % 10);
    text[7] = '-';
    text[8] = char('0' + d / 10);
    text[9] = char('0' + d % 10);
    out.append(text, 10);
    return true;
}

bool appendTimeText(QByteArray& out, QTime time)
{
    if (!time.isValid())
        return false;
    // Seconds and milliseconds are always written, so a parsed "12:30" comes back as
    // "12:30:00.000".
    appendDigits(out, time.hour(), 2);
    out.append(':');
    appendDigits(out, time.minute(), 2);
    out.append(':');
    appendDigits(out, time.second(), 2);
    out.append('.');
    appendDigits(out, time.msec(), 3);
    return true;
}

bool appendDateTimeText(QByteArray& out, QDate date, QTime time)
{
    const qsizetype start = out.size();
    if (!appendDateText(out, date))
        return false;
    out.append('T');
    if (!appendTimeText(out, time)) {
        // The date already appended is removed, so a failed call leaves out unchanged.
        out.truncate(start);
        return false;
    }
    return true;
}

bool appendDateTimeText(QByteArray& out, const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return false;
    // A UTC or offset time is first converted, so the text shows local wall-clock time.
    const QDateTime local = dateTime.timeSpec() == Qt::LocalTime ? dateTime : dateTime.toLocalTime();
    return appendDateTimeText(out, local.date(), local.time());
}

std::optional<QDate> parseDateText(QStringView text)
{
    qsizetype pos = 0;
    const auto date = parseDate(text, pos);
    // Any trailing text fails the whole parse: "2024-03-07x" gives nullopt.
    if (!date || pos != text.size())
        return std::nullopt;
    return date;
}

std::optional<QTime> parseTimeText(QStringView text)
{
    qsizetype pos = 0;
    const auto time = parseTime(text, pos);
    if (!time || pos != text.size())
        return std::nullopt;
    return time;
}

bool parseDateTimeParts(QStringView text, QDate& date, QTime& time)
{
    qsizetype pos = 0;
    const auto d = parseDate(text, pos);
    if (!d)
        return false;
    if (pos == text.size()) {
        date = *d;
        time = QTime(0, 0);
        return true;
    }
    // The separator is 'T' or a blank; date and time are left untouched on any failure.
    if (text[pos] != QLatin1Char('T') && text[pos] != QLatin1Char(' '))
        return false;
    ++pos;
    const auto t = parseTime(text, pos);
    if (!t || pos != text.size())
        return false;
    date = *d;
    time = *t;
    return true;
}

std::optional<QDateTime> parseDateTimeText(QStringView text)
{
    QDate date;
    QTime time;
    if (!parseDateTimeParts(text, date, time))
        return std::nullopt;
    // The parts are read as local time, matching what appendDateTimeText writes.
    return QDateTime(date, time, Qt::LocalTime);
}

bool isDecimalText(QStringView text)
{
    qsizetype pos = 0;
    if (pos < text.size() && text[pos] == QLatin1Char('-'))
        ++pos;
    int digits = 0;
    // isDigit also accepts digits of other scripts; the extra check keeps only ASCII 0 to 9.
    while (pos < text.size() && text[pos].isDigit() && text[pos].unicode() < 128) {
        ++pos;
        ++digits;
    }
    if (pos < text.size() && text[pos] == QLatin1Char('.')) {
        ++pos;
        int decimals = 0;
        while (pos < text.size() && text[pos].isDigit() && text[pos].unicode() < 128) {
            ++pos;
            ++decimals;
        }
        // A point with no digits after it fails, so "1." is refused, while ".5" passes because its
        // decimals count as digits.
        if (decimals == 0)
            return false;
        digits += decimals;
    }
    return digits > 0 && pos == text.size();
}

std::optional<qint64> currencyFromDecimalText(QStringView text)
{
    if (!isDecimalText(text))
        return std::nullopt;
    // isDecimalText has already made every character other than '-' and '.' an ASCII digit, so the
    // loops below need no further checks.
    const bool negative = text.startsWith(QLatin1Char('-'));
    qsizetype pos = negative ? 1 : 0;
    constexpr quint64 limit = quint64(std::numeric_limits<qint64>::max());
    quint64 value = 0;
    auto push = [&](int digit) {
        // This refuses any step where value * 10 + digit would exceed the largest qint64, so
        // overflow is caught before it happens.
        if (value > (limit - quint64(digit)) / 10)
            return false;
        value = value * 10 + quint64(digit);
        return true;
    };
    while (pos < text.size() && text[pos] != QLatin1Char('.')) {
        if (!push(text[pos].unicode() - '0'))
            return std::nullopt;
        ++pos;
    }
    int decimals = 0;
    int roundDigit = 0;
    if (pos < text.size()) {
        ++pos;
        for (; pos < text.size(); ++pos) {
            if (decimals < 4) {
                if (!push(text[pos].unicode() - '0'))
                    return std::nullopt;
                ++decimals;
            } else if (decimals == 4) {
                // Only the fifth decimal is kept, for rounding; later digits are ignored. For
                // "12.34567", value is 123456 and the round digit is 7, giving 123457.
                roundDigit = text[pos].unicode() - '0';
                ++decimals;
            }
        }
    }
    // Missing decimals are pushed as zeros, so "1.5" becomes 15 and then 15000.
    for (int i = std::min(decimals, 4); i < 4; ++i)
        if (!push(0))
            return std::nullopt;
    if (roundDigit >= 5) {
        // Rounding up from the largest value would overflow, so that case returns nullopt.
        if (value == limit)
            return std::nullopt;
        ++value;
    }
    return negative ? -qint64(value) : qint64(value);
}

QString currencyToDecimalText(qint64 scaled)
{
    const bool negative = scaled < 0;
    // Negation is done in unsigned arithmetic, so even the smallest qint64 gets a correct
    // magnitude.
    const quint64 magnitude = negative ? quint64(0) - quint64(scaled) : quint64(scaled);
    // The fraction is zero-padded to four places: -123400 gives "-12.3400", and 5 gives "0.0005".
    QString text = QString::number(magnitude / 10000) + QLatin1Char('.') +
                   QStringLiteral("%1").arg(magnitude % 10000, 4, 10, QLatin1Char('0'));
    return negative ? QLatin1Char('-') + text : text;
}

} // namespace nv
