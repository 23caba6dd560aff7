// The control port's log lines, bounded per peer address like NvSocket's drop log
// (comserver/PeerLog): every refusal, drop and command that does nothing of an address is an
// operation-log entry (and a line of the program's log) while the address has had fewer than
// linesPerWindow of them in the current window; the rest are only counted, and when the window is
// over one summary line per address says how many were left out and what they were. A peer that
// floods the port with frames or connections therefore costs a bounded number of lines a minute,
// however much it sends. A command that is obeyed is always written and uses up none of those lines:
// what was done to the machine, and by whom, is never among what is left out (the port's frame rate
// bounds those lines).
//
// The clock is injected (monotonic milliseconds), so a test of the minute's window takes no time.
#pragma once

#include <QHostAddress>
#include <QMap>
#include <QString>

#include <functional>

namespace nv::console {

class ControlPortLog
{
public:
    using Clock = std::function<qint64()>;

    struct Limits
    {
        int linesPerWindow = 10;
        qint64 windowMs = 60000;
    };

    // The limits above and the machine's monotonic clock.
    ControlPortLog();
    // An empty clock: the machine's.
    ControlPortLog(Limits limits, Clock clock);

    // Writes `text` about `peer`, or counts it under `what` ("unknown command",
    // "refused connection", ...) when the address's lines of this window are used up.
    void write(const QHostAddress& peer, const QString& what, const QString& text);
    // Writes the line of an obeyed command, whatever the window holds.
    void writeObeyed(const QString& text);
    // Closes the windows that are over: one summary line for each address that had lines left out.
    void tick();

    void setLimits(Limits limits) { m_limits = limits; }
    void setClock(Clock clock);
    // The machine's monotonic clock, in ms.
    static qint64 machineClock();

private:
    struct PerAddress
    {
        qint64 windowStart = 0;
        int lines = 0;
        QMap<QString, int> leftOut; // by what
    };
    // Writes the summary of `entry` if it left anything out.
    static void summarise(const QString& address, const PerAddress& entry, qint64 windowMs);

    Limits m_limits;
    Clock m_clock;
    QMap<QString, PerAddress> m_addresses;
};

} // namespace nv::console
