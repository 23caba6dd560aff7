// The text forms of date, time, date-time and decimal cells in a data packet, and their parsers.
// Writing is done by hand (no locale, no format strings) because a query of 100,000 rows formats
// every date cell; parsing accepts what the embedded engine stores for such columns as well as the
// packet's own forms: "yyyy-MM-dd", "hh:mm[:ss[.fff...]]" and the two joined by 'T' or a blank.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTime>

#include <optional>

namespace nv {

// Appends "yyyy-MM-dd"; false (nothing appended) for a date outside years 1 to 9999.
bool appendDateText(QByteArray& out, QDate date);
// Appends "hh:mm:ss.zzz".
bool appendTimeText(QByteArray& out, QTime time);
// Appends "yyyy-MM-ddThh:mm:ss.zzz" (the local date and time; no zone).
bool appendDateTimeText(QByteArray& out, const QDateTime& dateTime);

// The same from its parts, without the cost of a local-time QDateTime.
bool appendDateTimeText(QByteArray& out, QDate date, QTime time);

std::optional<QDate> parseDateText(QStringView text);
std::optional<QTime> parseTimeText(QStringView text);
// A date alone gives midnight of that day.
std::optional<QDateTime> parseDateTimeText(QStringView text);
// The same into its parts (cheap: no time zone lookup).
bool parseDateTimeParts(QStringView text, QDate& date, QTime& time);

// A plain decimal number: optional '-', digits, optionally '.' and at least one digit
// ("12", "-0.5", ".5"; not "1." or "1e5").
bool isDecimalText(QStringView text);
// Exact conversion of a decimal text to a currency amount (scaled by 10,000, rounded half away from
// zero on the fifth decimal); nullopt when it is not a decimal or does not fit.
std::optional<qint64> currencyFromDecimalText(QStringView text);
// The amount as a decimal text with four decimals ("-12.3400").
QString currencyToDecimalText(qint64 scaled);

} // namespace nv
