// Per-peer lines of a program that faces untrusted clients (NvSocket, and a server serving the clients
// NvSocket handed over to it), counted and rate-limited. Every connection dropped, and every request
// refused, is counted by reason; the first lines of each minute are written in full
// ("<peer>: <what happened>"), the rest only counted, and when the minute is over one summary line
// says how many were left out and why. A flood of bad connections therefore costs a bounded number of
// lines (at most linesPerWindow + 1 a minute), while an operator still sees the first offenders, the
// reasons and the totals (totalsLine, written when the relay stops). The peer's name and the text are
// each cut at kLogTextLimit (LogText.h), with their full length: both may carry a client's words.
//
// Threads. Any session thread may call drop(); tick() is called by the relay's clock thread. Lines go
// to the sink outside the lock.
#pragma once

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace nv::com {

class PeerLog
{
public:
    enum class Reason
    {
        FrameTooLarge,         // a frame above the size limit
        FrameUnfinished,       // a frame left half-sent too long
        NoCreate,              // no Create request within the handshake time
        BadFrame,              // garbage instead of the first frame
        MalformedCreate,       // a first frame that is not a readable message
        NotCreate,             // a first message that is not a Create request
        ClassRefused,          // a class not admitted (also a further Create refused)
        ServerUnavailable,     // the class's server does not answer or create the object
        TooManyConnections,    // past the connection cap
        TooManyNewFromAddress, // past the cap on an address's connections in their first 10 s
        SessionFailed,         // anything else that ended a session
        BadHandOff,            // a local peer of a server's hand-off socket that handed over no client
        FrameOverBudget,       // a large frame while the process's unfinished frames had no room for it
        Count
    };

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sink = std::function<void(const QString& line)>;

    struct Limits
    {
        int linesPerWindow = 20;
        std::chrono::milliseconds window{60'000};
    };

    // Lines to the call layer's logging category (warnings), 20 a minute.
    PeerLog();
    // Empty sink or clock: the defaults above (tests give their own).
    PeerLog(Limits limits, Sink sink, Clock clock);

    // Counts the event and writes "<peer>: <text>" if the window's lines are not used up.
    void drop(Reason reason, const QString& peer, const QString& text);
    // Counts the event without a line (for a caller that reports it in its own rhythm).
    void tally(Reason reason);
    // Closes the window once it is over: the summary line if lines were left out.
    void tick();
    // The summary of the window so far (whether over or not) and the totals line, if there were any
    // events: what the relay writes when it stops.
    void writeTotals();

    std::uint64_t count(Reason reason) const;
    // "dropped or refused since start: 980 bad frame, 20 no Create request" (empty when none).
    QString totalsLine() const;
    static QString reasonText(Reason reason);

private:
    using Counts = std::array<std::uint64_t, static_cast<std::size_t>(Reason::Count)>;
    // The summary of the window if it is over (or `early`), or empty; called under the lock.
    QString closeWindowLocked(std::chrono::steady_clock::time_point now, bool early = false);
    static QString countsText(const Counts& counts);

    Limits m_limits;
    Sink m_sink;
    Clock m_clock;
    mutable std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_windowStart;
    int m_linesInWindow = 0;
    Counts m_leftOut{}; // this window's events that got no line
    Counts m_totals{};
};

} // namespace nv::com
