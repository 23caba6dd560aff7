// One ICMP echo with a text describing its outcome, and `HostReachable` on top of it: the mail
// check asks whether the address mailed last still answers at all (4 seconds per echo).
#pragma once

#include "ipserver/EchoProber.h"

#include <QString>

namespace nv::ip {

class Tping
{
public:
    // The echo request's data: 20 ASCII characters.
    static const QByteArray RequestData;
    static constexpr int TimeoutMs = 4000;

    explicit Tping(EchoProber& prober) : m_prober(prober) {}

    // Empty host: Text untouched. A reply whose data starts with the request's first byte: Text :=
    // host, U+3000, the data size, three U+3000, the time in ms. A reply with other data: Text
    // untouched. No reply, a host that is not a dotted IPv4 address (nothing is sent), or any
    // failure: "Can not find host!".
    void Ping(const QString& host, QString& text);

private:
    EchoProber& m_prober;
};

// True unless the echo's text says "Can not find host" (an empty host is reachable, untested).
bool HostReachable(EchoProber& prober, const QString& host);

} // namespace nv::ip
