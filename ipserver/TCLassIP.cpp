// The discovery cycle's quick echo check; see TCLassIP.h.
#include "ipserver/TCLassIP.h"

#include "foundation/core/HostNames.h"
#include "ipserver/Tping.h"

namespace nv::ip {

TCLassIP::TCLassIP(EchoProber& prober, Resolver resolver)
    : m_prober(prober),
      m_resolver(resolver ? std::move(resolver) : Resolver([](const QString& h) { return HostToIp(h); }))
{
}

void TCLassIP::IcmpReply(const EchoReply& reply)
{
    ReplyTimes << (reply.timeMs == 0 ? QStringLiteral("10") : QString::number(reply.timeMs));
    ReplyBytes = reply.bytes;
    Replied = true;
}

bool TCLassIP::Ping(const QString& hostIn, int count, int maxMs)
{
    QString host = hostIn;
    if (host.startsWith(QLatin1Char('w')))
        host = m_resolver(host);
    Replied = false;
    ReplyBytes = 0;
    ReplyTimes.clear();
    for (int i = 0; i < count; ++i) {
        const std::optional<EchoReply> reply = m_prober.echo(host, Tping::RequestData, EchoTimeoutMs);
        if (!reply)
            break; // an echo that cannot be sent ends the sending, as an error of the client did
        IcmpReply(*reply);
    }
    if (!Replied)
        return false;
    bool ok = false;
    const int t = ReplyTimes.isEmpty() ? 0 : ReplyTimes.first().toInt(&ok);
    return ok && t > 0 && t < maxMs && ReplyBytes > 0;
}

} // namespace nv::ip
