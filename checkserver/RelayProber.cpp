// Probing a pooler through the relay; see RelayProber.h.
#include "checkserver/RelayProber.h"

#include "foundation/data/ComSocketConnection.h"

#include <QTcpSocket>

#include <exception>

namespace nv::checkserver {
namespace {

// How long the relay's own port may take to accept a plain connection.
constexpr int kRelayConnectMs = 3000;

bool relayAccepts(const QString& host, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(host, port);
    const bool ok = socket.waitForConnected(kRelayConnectMs);
    socket.abort();
    return ok;
}

} // namespace

ProbeResult RelayProber::probe(const CheckedPooler& pooler, const QString& host, quint16 port)
{
    ComSocketConnection scn;
    try {
        scn.connect(host, port, pooler.clsid, pooler.progid);
        scn.disconnect();
        return {};
    } catch (const std::exception& e) {
        const QString error = QString::fromLocal8Bit(e.what());
        if (!relayAccepts(host, port))
            return {ProbeResult::RelayDown, error};
        return {ProbeResult::Unreachable, error};
    }
}

} // namespace nv::checkserver
