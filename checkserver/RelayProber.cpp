// Probing a pooler through the relay; see RelayProber.h.
#include "checkserver/RelayProber.h"

#include "comserver/RelayQuestion.h"
#include "dataclient/ComSocketConnection.h"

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

// Connects to the pooler at host:port and lets go at once; the failure's text, or empty on success.
QString reach(const CheckedPooler& pooler, const QString& host, quint16 port)
{
    ComSocketConnection scn;
    try {
        scn.connect(host, port, pooler.clsid, pooler.progid);
        scn.disconnect();
        return {};
    } catch (const std::exception& e) {
        const QString error = QString::fromLocal8Bit(e.what());
        return error.isEmpty() ? QStringLiteral("connection failed") : error;
    }
}

// Why the process at `endpoint` is not the server of its class for `registry`, or empty when it is
// (the relay's question, asked the way the relay asks it).
QString notTheServerAt(const com::Admission& endpoint, const QString& registry)
{
    QString error;
    com::TcpSocket server = com::TcpSocket::connectTo(endpoint.host, endpoint.port, kRelayConnectMs, &error);
    if (!server.isValid())
        return error;
    com::FrameDecoder decoder;
    return com::RelayQuestion::ask(server, decoder, endpoint.clsid, registry, kRelayConnectMs);
}

} // namespace

RelayProber::RelayProber(com::ClassLookup lookup) : m_lookup(std::move(lookup)) {}

ProbeResult RelayProber::probe(const CheckedPooler& pooler, const QString& host, quint16 port)
{
    const QString error = reach(pooler, host, port);
    if (error.isEmpty())
        return {};
    if (!relayAccepts(host, port))
        return {ProbeResult::RelayDown, error};
    const com::Admission endpoint = m_lookup.find(pooler.clsid, pooler.progid);
    if (endpoint.hresult != com::S_OK)
        return {ProbeResult::Unreachable,
                QStringLiteral("%1; no endpoint of its own to ask: %2").arg(error, endpoint.description)};
    const QString direct = reach(pooler, endpoint.host, endpoint.port);
    if (!direct.isEmpty())
        return {ProbeResult::Unreachable, QStringLiteral("%1; nor at its endpoint %2:%3: %4")
                                              .arg(error, endpoint.host)
                                              .arg(endpoint.port)
                                              .arg(direct)};
    // What answers there may be another server at a port the pooler's server left behind when it was
    // killed (the relay refuses to relay to it): that one is no sign of life of the pooler's.
    if (const QString notOurs = notTheServerAt(endpoint, m_lookup.registryLocation()); !notOurs.isEmpty())
        return {ProbeResult::Unreachable, QStringLiteral("%1; the process at its endpoint %2:%3 is not its "
                                                         "server: %4")
                                              .arg(error, endpoint.host)
                                              .arg(endpoint.port)
                                              .arg(notOurs)};
    return {
        ProbeResult::TurnedAway,
        QStringLiteral("%1; it answers at its endpoint %2:%3").arg(error, endpoint.host).arg(endpoint.port)};
}

} // namespace nv::checkserver
