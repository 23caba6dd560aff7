// The two repeating timers of the IP server, behind an interface so the start-up step can be tested
// without waiting: the discovery timer (`TFTP`) and the 30-minute mail check (`TimerEmail`).
#pragma once

namespace nv::ip {

class IpTimers
{
public:
    virtual ~IpTimers() = default;
    virtual void startDiscovery(int intervalMs) = 0;
    virtual void startEmail(int intervalMs) = 0;
};

} // namespace nv::ip
