// Date and time text form; see DateTimeText.h.
#include "foundation/core/DateTimeText.h"

namespace nv {

QString DateTimeText(const QDateTime& when)
{
    const QTime time = when.time();
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return when.toString(QStringLiteral("yyyy-MM-dd"));
    return when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace nv
