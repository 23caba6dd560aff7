// The one text form of a date and time used in files and texts the system writes:
// "2026-12-13 07:26:07", and the date alone when the time of day is exactly 00:00:00.
#pragma once

#include <QDateTime>
#include <QString>

namespace nv {

QString DateTimeText(const QDateTime& when);

} // namespace nv
