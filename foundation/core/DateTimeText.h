// The one text form of a date and time used in files and texts the system writes:
// "2026-12-13 07:26:07", and the date alone when the time of day is exactly 00:00:00. Also the time
// of day as settings store it (the long time format "H:mm:ss", as in "3:59:59").
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace nv {

QString dateTimeText(const QDateTime& when);

// "H:mm:ss": hours without a leading zero.
QString TimeToStr(const QTime& time);
// Reads "H:mm:ss" or "HH:mm:ss" (blanks around it ignored); nothing for any other text or a time
// out of range ("25:99").
std::optional<QTime> StrToTime(const QString& text);

} // namespace nv
