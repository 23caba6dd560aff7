// The quick check of the discovery cycle: does the address published last still answer, fast
// enough to be this machine's own? Count echoes of up to 1000 ms each; the first echo's time (0 ms
// taken as 10) must be above 0 and below the limit, and the last echo must have received bytes.
// Every echo's outcome is recorded before the result is taken; a timed-out echo records the time
// it waited and 0 bytes.
#pragma once

#include "ipserver/EchoProber.h"

#include <QStringList>

#include <functional>

namespace nv::ip {

class TCLassIP
{
public:
    using Resolver = std::function<QString(const QString& host)>;

    static constexpr int EchoTimeoutMs = 1000;

    // `resolver` turns a host name into a dotted address (HostToIp by default; it may throw).
    explicit TCLassIP(EchoProber& prober, Resolver resolver = {});

    // A host starting with a lower-case "w" is resolved first (a failure throws to the caller).
    bool Ping(const QString& host, int count, int maxMs);
    // The reply event: records one echo's outcome.
    void IcmpReply(const EchoReply& reply);

    QStringList ReplyTimes;
    bool Replied = false;
    int ReplyBytes = 0;

private:
    EchoProber& m_prober;
    Resolver m_resolver;
};

} // namespace nv::ip
