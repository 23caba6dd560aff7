// One described echo and HostReachable; see Tping.h.
#include "ipserver/Tping.h"

namespace nv::ip {

const QByteArray Tping::RequestData = "NVSOFT-IP-ECHO-CHECK";

void Tping::Ping(const QString& host, QString& text)
{
    if (host.isEmpty())
        return;
    const QString notFound = QStringLiteral("Can not find host!");
    if (!isDottedIpv4(host)) {
        text = notFound;
        return;
    }
    const std::optional<EchoReply> reply = m_prober.echo(host, RequestData, TimeoutMs);
    if (!reply || !reply->replied) {
        text = notFound;
        return;
    }
    // Only the first byte of the echoed data is compared with the request's; other data leaves the
    // text as it was.
    if (!reply->data.isEmpty() && reply->data[0] == RequestData[0]) {
        const QChar blank(0x3000);
        // The byte count goes through quint16, so it is shown modulo 65536.
        text = host + blank + QString::number(quint16(reply->bytes)) + QString(3, blank) +
               QString::number(reply->timeMs);
    }
}

bool HostReachable(EchoProber& prober, const QString& host)
{
    Tping ping(prober);
    QString text;
    ping.Ping(host, text);
    // An empty host, or a reply with other data, leaves the text empty, and that counts as
    // reachable.
    return !text.contains(QLatin1String("Can not find host"));
}

} // namespace nv::ip
