// A print port that is a spooler queue: the pieces are gathered and handed over as one raw job when
// the port closes; a job of no bytes is not submitted.
#pragma once

#include "transserver/PrintPort.h"
#include "transserver/Spooler.h"

namespace nv::trans {

class SpoolerPort : public PrintPort
{
public:
    SpoolerPort(Spooler& spooler, QString queue, int timeoutMs);
    void write(const QByteArray& bytes) override;
    void close() override;

private:
    Spooler& m_spooler;
    QString m_queue;
    int m_timeoutMs;
    QByteArray m_job;
};

} // namespace nv::trans
