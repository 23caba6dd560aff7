// The pause after an unanswered connection attempt; see ConnectBackOff.h.
#include "foundation/data/ConnectBackOff.h"

#include <QDeadlineTimer>

namespace nv {

namespace {

qint64 steadyMs()
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}

} // namespace

ConnectBackOff::ConnectBackOff(Clock clock) : m_clock(clock ? std::move(clock) : Clock(steadyMs)) {}

qint64 ConnectBackOff::now() const
{
    std::lock_guard lock(m_mutex);
    return m_clock();
}

bool ConnectBackOff::pausing(QString* error) const
{
    std::lock_guard lock(m_mutex);
    if (!m_pausing || m_clock() >= m_until)
        return false;
    if (error)
        *error = m_error;
    return true;
}

void ConnectBackOff::failed(qint64 startedAt, const QString& error)
{
    std::lock_guard lock(m_mutex);
    const qint64 end = m_clock();
    if (end - startedAt < noAnswerMs)
        return; // refused or turned away at once: the next call may try at once too
    m_pausing = true;
    m_until = end + pauseMs;
    m_error = error;
}

void ConnectBackOff::reset()
{
    std::lock_guard lock(m_mutex);
    m_pausing = false;
    m_error.clear();
}

void ConnectBackOff::setClock(Clock clock)
{
    std::lock_guard lock(m_mutex);
    m_clock = clock ? std::move(clock) : Clock(steadyMs);
}

} // namespace nv
