// When a daily action (the restart of the servers, the timed shutdown) is due, from ticks of a
// one-second timer. A tick fires when it falls at or after the set second and at most 60 s after it,
// and only once per calendar day of that second: a tick skipped by a busy event loop still fires, two
// ticks within one second fire once, and a clock set back after firing, or a machine resumed hours
// after the set second, does not fire.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace nv::console {

class DailyTrigger
{
public:
    // How late a tick may be and still fire.
    static constexpr int kLatenessSeconds = 60;

    // True when the action is to run now, for the set time `at`.
    bool tick(const QDateTime& now, const QTime& at);

private:
    QDate m_firedFor; // the day whose set second last fired
};

} // namespace nv::console
