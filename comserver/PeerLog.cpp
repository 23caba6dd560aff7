// Counted, rate-limited per-peer lines; see PeerLog.h.
#include "comserver/PeerLog.h"

#include "comserver/ComLog.h"
#include "foundation/core/LogText.h"

#include <QStringList>

namespace nv::com {

// Empty sink and clock, so the other constructor fills in both defaults.
PeerLog::PeerLog() : PeerLog(Limits(), Sink(), Clock()) {}

PeerLog::PeerLog(Limits limits, Sink sink, Clock clock)
    : m_limits(limits), m_sink(std::move(sink)), m_clock(std::move(clock))
{
    if (!m_sink)
        m_sink = [](const QString& line) { qCWarning(lcCom).noquote() << line; };
    if (!m_clock)
        m_clock = [] { return std::chrono::steady_clock::now(); };
    // The first window starts when the log is made, by the given clock, so a test clock sets its
    // start.
    m_windowStart = m_clock();
}

// Closes an ended window before counting, so the first drop after a minute starts a fresh window
// and its summary goes out ahead of the drop's own line. For example, with 20 lines a window, 25
// drops in one minute give 20 lines and 5 left out; a drop after the minute writes "5 more …" and
// then its own line.
void PeerLog::drop(Reason reason, const QString& peer, const QString& text)
{
    const auto index = static_cast<std::size_t>(reason);
    QString summary;
    bool write = false;
    {
        std::lock_guard lock(m_mutex);
        summary = closeWindowLocked(m_clock());
        ++m_totals[index];
        // Totals count every event; only those past the window's line budget land in m_leftOut.
        if (m_linesInWindow < m_limits.linesPerWindow) {
            ++m_linesInWindow;
            write = true;
        } else {
            ++m_leftOut[index];
        }
    }
    // Both sink calls run after the lock is released, so a slow sink never holds up other threads
    // calling drop().
    if (!summary.isEmpty())
        m_sink(summary);
    if (write)
        m_sink(logBounded(peer) + QStringLiteral(": ") + logBounded(text));
}

// Only the totals grow, never m_leftOut, so tallied events show in totalsLine() but never in a
// window summary.
void PeerLog::tally(Reason reason)
{
    std::lock_guard lock(m_mutex);
    ++m_totals[static_cast<std::size_t>(reason)];
}

// Lets a summary appear on time even when no further drop arrives to close the window.
void PeerLog::tick()
{
    QString summary;
    {
        std::lock_guard lock(m_mutex);
        summary = closeWindowLocked(m_clock());
    }
    if (!summary.isEmpty())
        m_sink(summary);
}

void PeerLog::writeTotals()
{
    QString summary;
    {
        std::lock_guard lock(m_mutex);
        summary = closeWindowLocked(m_clock(), true);
    }
    if (!summary.isEmpty())
        m_sink(summary);
    const QString totals = totalsLine();
    if (!totals.isEmpty())
        m_sink(totals);
}

QString PeerLog::closeWindowLocked(std::chrono::steady_clock::time_point now, bool early)
{
    // `early` skips the time check, so writeTotals() reports a window that has not yet run out.
    if (!early && now - m_windowStart < m_limits.window)
        return QString();
    QString summary;
    std::uint64_t leftOut = 0;
    for (std::uint64_t n : m_leftOut)
        leftOut += n;
    // Nothing left out gives an empty summary, yet the window still restarts below.
    if (leftOut > 0)
        summary = QStringLiteral(
                      "%1 more dropped or refused connections in the last %2 s, not logged one by one: %3")
                      .arg(leftOut)
                      .arg(std::chrono::duration_cast<std::chrono::seconds>(now - m_windowStart).count())
                      .arg(countsText(m_leftOut));
    // Counters restart even when no summary was produced.
    m_windowStart = now;
    m_linesInWindow = 0;
    m_leftOut = Counts{};
    return summary;
}

std::uint64_t PeerLog::count(Reason reason) const
{
    std::lock_guard lock(m_mutex);
    return m_totals[static_cast<std::size_t>(reason)];
}

QString PeerLog::totalsLine() const
{
    Counts totals;
    {
        std::lock_guard lock(m_mutex);
        // Counts are copied under the lock and formatted outside it.
        totals = m_totals;
    }
    const QString text = countsText(totals);
    return text.isEmpty() ? text : QStringLiteral("dropped or refused since start: ") + text;
}

QString PeerLog::countsText(const Counts& counts)
{
    QStringList parts;
    // Reasons follow enum order; zero counts are skipped, so all-zero counts yield an empty
    // string.
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (counts[i] > 0)
            parts << QStringLiteral("%1 %2").arg(counts[i]).arg(reasonText(static_cast<Reason>(i)));
    return parts.join(QStringLiteral(", "));
}

QString PeerLog::reasonText(Reason reason)
{
    switch (reason) {
    case Reason::FrameTooLarge:
        return QStringLiteral("frame too large");
    case Reason::FrameUnfinished:
        return QStringLiteral("frame unfinished");
    case Reason::NoCreate:
        return QStringLiteral("no Create request");
    case Reason::BadFrame:
        return QStringLiteral("bad frame");
    case Reason::MalformedCreate:
        return QStringLiteral("malformed Create request");
    case Reason::NotCreate:
        return QStringLiteral("not a Create request");
    case Reason::ClassRefused:
        return QStringLiteral("class refused");
    case Reason::ServerUnavailable:
        return QStringLiteral("server unavailable");
    case Reason::TooManyConnections:
        return QStringLiteral("too many connections");
    case Reason::TooManyNewFromAddress:
        return QStringLiteral("too many new from one address");
    case Reason::SessionFailed:
        return QStringLiteral("session failed");
    case Reason::BadHandOff:
        return QStringLiteral("bad hand-off");
    case Reason::FrameOverBudget:
        return QStringLiteral("frame over the memory budget");
    case Reason::Count:
        break;
    }
    // Reached for Count and for any value outside the enum.
    return QStringLiteral("other");
}

} // namespace nv::com
