// The control port's bounded log; see ControlPortLog.h.
#include "console/ControlPortLog.h"

#include "console/ConsoleLog.h"

#include <QElapsedTimer>
#include <QStringList>

namespace nv::console {

// The empty clock is replaced by the machine's in setClock.
ControlPortLog::ControlPortLog() : ControlPortLog(Limits(), {}) {}

ControlPortLog::ControlPortLog(Limits limits, Clock clock) : m_limits(limits)
{
    setClock(std::move(clock));
}

qint64 ControlPortLog::machineClock()
{
    // The timer starts on the first call, so this clock counts milliseconds from then.
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

void ControlPortLog::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(machineClock);
}

void ControlPortLog::write(const QHostAddress& peer, const QString& what, const QString& text)
{
    const QString address = peer.toString();
    const qint64 now = m_clock();
    // operator[] creates an entry for an unseen address, with no lines and nothing left out.
    PerAddress& entry = m_addresses[address];
    // A fresh entry starts its window now; left at 0, it would count as a window long over.
    if (entry.lines == 0 && entry.leftOut.isEmpty())
        entry.windowStart = now;
    // A window also ends on the next write, not only on tick: with 60000 ms, a line at 61000 for a
    // window opened at 0 first writes the old summary, then opens a new window at 61000.
    if (now - entry.windowStart >= m_limits.windowMs) {
        summarise(address, entry, m_limits.windowMs);
        entry = PerAddress{now, 0, {}};
    }
    if (entry.lines < m_limits.linesPerWindow) {
        ++entry.lines;
        logOper(text);
        return;
    }
    // Counting per `what` lets the summary name each kind: 3 "refused connections" and 2
    // "oversized frames" give "5 more lines left out in 60 s (2 oversized frames, 3 refused
    // connections)", in key order.
    ++entry.leftOut[what];
}

void ControlPortLog::writeObeyed(const QString& text)
{
    logOper(text);
}

void ControlPortLog::tick()
{
    const qint64 now = m_clock();
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        if (now - it->windowStart < m_limits.windowMs) {
            ++it;
            continue;
        }
        summarise(it.key(), *it, m_limits.windowMs);
        // erase returns the next iterator, so the loop moves on without ++; a later write for that
        // address starts a fresh entry.
        it = m_addresses.erase(it);
    }
}

void ControlPortLog::summarise(const QString& address, const PerAddress& entry, qint64 windowMs)
{
    if (entry.leftOut.isEmpty())
        return;
    int total = 0;
    QStringList parts;
    for (auto it = entry.leftOut.constBegin(); it != entry.leftOut.constEnd(); ++it) {
        total += it.value();
        parts << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    }
    // windowMs / 1000 truncates, so a 1500 ms window is reported as 1 s.
    logOper(QStringLiteral("control port: %1: %2 more lines left out in %3 s (%4)")
                .arg(address)
                .arg(total)
                .arg(windowMs / 1000)
                .arg(parts.join(QStringLiteral(", "))));
}

} // namespace nv::console
