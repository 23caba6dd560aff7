// One ICMP echo, behind an interface so the reachability checks can be tested with a fake and the
// real prober can pick what the machine allows (ping socket, raw socket, the system's "ping").
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace nv::ip {

struct EchoReply
{
    bool replied = false; // false: the wait timed out
    int timeMs = 0;       // round trip; for a time-out, the time waited (never 0)
    int bytes = 0;        // bytes of echoed data received (0 for a time-out)
    QByteArray data;      // the echoed data
};

class EchoProber
{
public:
    virtual ~EchoProber() = default;
    // Sends one echo with `payload` to the dotted IPv4 address and waits up to `timeoutMs`.
    // No value when the echo could not be sent at all (no usable socket, a bad address).
    virtual std::optional<EchoReply> echo(const QString& address, const QByteArray& payload,
                                          int timeoutMs) = 0;
};

// True when `host` is a dotted IPv4 address a.b.c.d (each part 0-255, digits only, no leading zero).
bool isDottedIpv4(const QString& host);

} // namespace nv::ip
