// The real probe: connect to the pooler through the relay exactly as a client does (class id and
// program identifier, no message on failure), then disconnect at once; reaching it is the test, no
// call is made. When that fails, the failure is put down to its cause before anyone is blamed:
//   - a relay port that refuses a plain TCP connect: the relay is down (RelayDown);
//   - otherwise the server itself is asked, at the endpoint it registered in "Registry.ini" (the very
//     entry the relay follows), with the same connection: a server that answers there is alive and the
//     relay turned the probe away, as it does past its connection caps (TurnedAway), unless it says it
//     is not the class's server of this programs' folder when asked as the relay asks (RelayQuestion):
//     a port left behind by a server that was killed and taken by another process since (Unreachable);
//   - a server with no usable endpoint, or that does not answer there either, is dead (Unreachable).
#pragma once

#include "checkserver/PoolerProber.h"
#include "comserver/ClassLookup.h"

namespace nv::checkserver {

class RelayProber final : public PoolerProber
{
public:
    // `lookup` finds the servers' endpoints (AppDir's "Registry.ini" by default).
    explicit RelayProber(com::ClassLookup lookup = com::ClassLookup());

    ProbeResult probe(const CheckedPooler& pooler, const QString& host, quint16 port) override;

private:
    com::ClassLookup m_lookup;
};

} // namespace nv::checkserver
