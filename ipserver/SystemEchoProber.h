// The real ICMP echo: an unprivileged ping socket (SOCK_DGRAM, IPPROTO_ICMP) when the kernel allows
// it (net.ipv4.ping_group_range), else a raw socket (needs CAP_NET_RAW), else the system's "ping"
// program run with an argument list. Says once on stderr why none of them works.
#pragma once

#include "ipserver/EchoProber.h"

namespace nv::ip {

class SystemEchoProber : public EchoProber
{
public:
    std::optional<EchoReply> echo(const QString& address, const QByteArray& payload, int timeoutMs) override;

    // Which way works on this machine: "ping socket", "raw socket", "ping program", or empty, with
    // the reason in `why` when none does.
    static QString Method(QString* why = nullptr);
};

} // namespace nv::ip
