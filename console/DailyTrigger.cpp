// Daily trigger decisions; see DailyTrigger.h.
#include "console/DailyTrigger.h"

namespace nv::console {

bool DailyTrigger::tick(const QDateTime& now, const QTime& at)
{
    // The set second of today, or of yesterday when today's is still ahead (a tick just after
    // midnight for a time just before it).
    QDateTime due(now.date(), at);
    if (due > now)
        due = QDateTime(now.date().addDays(-1), at);
    const qint64 late = due.secsTo(now);
    if (late < 0 || late > kLatenessSeconds || m_firedFor == due.date())
        return false;
    m_firedFor = due.date();
    return true;
}

} // namespace nv::console
