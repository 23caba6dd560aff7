// One probe of a data exchange server's pooler through the relay, as one small interface: the real
// one connects through NvSocket (RelayProber), tests use fakes. A probe that fails through the relay
// tells a dead server from a relay that only turned the probe away: the server is then asked directly.
#pragma once

#include "checkserver/CheckedPoolers.h"

#include <QString>

namespace nv::checkserver {

struct ProbeResult
{
    enum Outcome
    {
        Reached,     // the pooler answered
        Unreachable, // the server does not answer, through the relay or at its own endpoint
        RelayDown,   // the relay itself refused the connection: the servers are not to blame
        TurnedAway   // the relay turned the probe away (busy), but the server answers at its endpoint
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
