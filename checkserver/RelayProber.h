// The real probe: connect to the pooler through the relay exactly as a client does (class id and
// program identifier, no message on failure), then disconnect at once; reaching it is the test, no
// call is made. A failed connection is told apart from a relay that refuses connections altogether
// by a plain TCP connect to the relay's port.
#pragma once

#include "checkserver/PoolerProber.h"

namespace nv::checkserver {

class RelayProber final : public PoolerProber
{
public:
    ProbeResult probe(const CheckedPooler& pooler, const QString& host, quint16 port) override;
};

} // namespace nv::checkserver
