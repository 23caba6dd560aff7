// A spooler print port; see SpoolerPort.h.
#include "transserver/SpoolerPort.h"

namespace nv::trans {

SpoolerPort::SpoolerPort(Spooler& spooler, QString queue, int timeoutMs)
    : m_spooler(spooler), m_queue(std::move(queue)), m_timeoutMs(timeoutMs)
{
}

void SpoolerPort::write(const QByteArray& bytes)
{
    // Nothing reaches the spooler until close().
    m_job += bytes;
}

void SpoolerPort::close()
{
    if (m_job.isEmpty())
        return;
    // The job is taken out before submitting, so a second close after a failed submit sends
    // nothing again.
    const QByteArray job = std::move(m_job);
    m_job.clear();
    m_spooler.submit(spoolerArguments(m_queue), job, m_timeoutMs);
}

} // namespace nv::trans
