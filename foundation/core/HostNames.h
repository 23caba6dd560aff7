// The computer's name and the IPv4 addresses of hosts, in dotted decimal text.
#pragma once

#include <QString>

namespace nv {

// The computer's host name. Throws std::runtime_error with the system's text when it cannot be read.
QString GetComputerNameText();
// The computer's first IPv4 address: its name looked up as a host name, else the first address of an
// interface that is up and not the loopback. Empty when there is none. Throws as GetComputerNameText.
QString GetLocalIp();
// The first IPv4 address of `host` (a dotted address is returned as it is). Throws std::runtime_error
// naming the host when it does not resolve to an IPv4 address.
QString HostToIp(const QString& host);

} // namespace nv
