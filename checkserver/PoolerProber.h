// One probe of a data exchange server's pooler through the relay, as one small interface: the real
// one connects through NvSocket (RelayProber), tests use fakes.
#pragma once

#include "checkserver/CheckedPoolers.h"

#include <QString>

namespace nv::checkserver {

struct ProbeResult
{
    enum Outcome
    {
        Reached,     // the pooler answered
        Unreachable, // the relay answered, the server did not
        RelayDown    // the relay itself refused the connection: the servers are not to blame
    };
    Outcome outcome = Reached;
    QString error; // what failed, for the log
};

class PoolerProber
{
public:
    virtual ~PoolerProber() = default;
    virtual ProbeResult probe(const CheckedPooler& pooler, const QString& host, quint16 port) = 0;
};

} // namespace nv::checkserver
