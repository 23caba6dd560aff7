// Date and time text form; see DateTimeText.h.
#include "foundation/core/DateTimeText.h"

#include <QRegularExpression>

namespace nv {

QString dateTimeText(const QDateTime& when)
{
    const QTime time = when.time();
    // Only the whole seconds count: 00:00:00.500 still prints the date alone, as in "2026-12-13".
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return when.toString(QStringLiteral("yyyy-MM-dd"));
    return when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString TimeToStr(const QTime& time)
{
    return time.toString(QStringLiteral("H:mm:ss"));
}

std::optional<QTime> StrToTime(const QString& text)
{
    // Minutes and seconds need two digits, so "7:5:00" is refused; hours may have one or two.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,2}):([0-9]{2}):([0-9]{2})$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QTime time(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern lets through "25:99:00"; QTime rejects it here.
    if (!time.isValid())
        return std::nullopt;
    return time;
}

} // namespace nv
