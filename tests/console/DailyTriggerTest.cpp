// When the daily restart and the timed shutdown fire, tick by tick.
#include "console/DailyTrigger.h"

#include <gtest/gtest.h>

using nv::console::DailyTrigger;

// Each case feeds its ticks, in order, to one trigger. The table shows it fires at most once a
// day, and only when a tick comes from the set time up to 60 s after it. With 3:59:59 set, 4:00:59
// fires and 4:01:00 does not, and the window may run past midnight.
TEST(DailyTrigger, TickTable)
{
    struct Tick
    {
        QDateTime at;
        // Whether this tick alone should fire, given the ticks before it.
        bool fires;
    };
    struct Case
    {
        const char* name;
        QTime set;
        QList<Tick> ticks;
    };
    const QDate d1(2026, 3, 2);
    const QDate d2 = d1.addDays(1);
    const auto at = [](QDate d, int h, int m, int s, int ms = 0) { return QDateTime(d, QTime(h, m, s, ms)); };
    const QList<Case> cases = {
        {"tick on the second", QTime(3, 59, 59), {{at(d1, 3, 59, 58), false}, {at(d1, 3, 59, 59), true}}},
        {"ticks at :58 and :00", QTime(3, 59, 59), {{at(d1, 3, 59, 58), false}, {at(d1, 4, 0, 0), true}}},
        {"two ticks in one second",
         QTime(3, 59, 59),
         {{at(d1, 3, 59, 59, 100), true}, {at(d1, 3, 59, 59, 900), false}, {at(d1, 4, 0, 0), false}}},
        {"clock set back 10 min after firing",
         QTime(3, 59, 59),
         {{at(d1, 3, 59, 59), true}, {at(d1, 3, 50, 0), false}, {at(d1, 3, 59, 59), false}}},
        {"next day fires again", QTime(3, 59, 59), {{at(d1, 3, 59, 59), true}, {at(d2, 3, 59, 59), true}}},
        {"first tick 2 h late", QTime(3, 59, 59), {{at(d1, 5, 59, 59), false}, {at(d1, 6, 0, 0), false}}},
        {"61 s late", QTime(3, 59, 59), {{at(d1, 4, 1, 0), false}}},
        {"60 s late", QTime(3, 59, 59), {{at(d1, 4, 0, 59), true}}},
        {"00:00:00 over midnight",
         QTime(0, 0, 0),
         {{at(d1, 23, 59, 59), false}, {at(d2, 0, 0, 0), true}, {at(d2, 0, 0, 30), false}}},
        {"just before midnight, ticked after it",
         QTime(23, 59, 50),
         {{at(d1, 23, 59, 49), false}, {at(d2, 0, 0, 10), true}, {at(d2, 0, 0, 11), false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new trigger for each case, so that a firing remembered in one case cannot hold back
        // the next.
        DailyTrigger trigger;
        for (const Tick& t : c.ticks) {
            SCOPED_TRACE(t.at.toString(Qt::ISODateWithMs).toStdString());
            // The set time goes with every tick. After a firing, a clock set back ten minutes
            // brings no second firing that day.
            EXPECT_EQ(trigger.tick(t.at, c.set), t.fires);
        }
    }
}
