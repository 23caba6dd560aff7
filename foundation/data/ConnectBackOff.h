// The pause after a SQL Server that did not answer. A server that refuses a connection does so at once,
// and every call may try again; a host that does not answer at all (switched off, a dropped route)
// makes an attempt wait the whole login time-out, and so would every call after it, one by one, while
// clients wait. So after an attempt that went unanswered (it took longNoAnswerMs or more) calls fail at
// once with that attempt's message for pauseMs; the first call after the pause tries again. A
// connection made, or new settings, end the pause. One for the process: an outage is the server's.
#pragma once

#include <QString>

#include <functional>
#include <mutex>

namespace nv {

class ConnectBackOff
{
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    static constexpr qint64 noAnswerMs = 1000;
    static constexpr qint64 pauseMs = 10000;

    explicit ConnectBackOff(Clock clock = {});

    qint64 now() const;
    // True, with the message of the attempt that started the pause, while calls are to fail at once.
    bool pausing(QString* error) const;
    // After an attempt that began at `startedAt` (now()) failed with `error`.
    void failed(qint64 startedAt, const QString& error);
    // After a connection was made, or when the settings change.
    void reset();

    // Tests: a clock they move.
    void setClock(Clock clock);

private:
    mutable std::mutex m_mutex;
    Clock m_clock;
    bool m_pausing = false;
    qint64 m_until = 0;
    QString m_error;
};

} // namespace nv
