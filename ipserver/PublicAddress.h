// Whether a text is an address the IP server may publish and mail as the machine's public one: a
// dotted IPv4 address (no part with a leading zero, which some readers take as octal) outside the
// ranges that never route on the internet. A router behind carrier NAT, an adapter list on a shop
// network or a lookup page that shows a proxy's inside address gives such an address; it is
// refused, with the reason, and the cycle asks the next source.
#pragma once

#include <QString>

namespace nv::ip {

// True when `text` (exactly, no blanks) is a public IPv4 address. Otherwise false, and `why` (when
// given) says what the text is, in the words of the log view.
bool isPublicIpv4(const QString& text, QString* why = nullptr);

} // namespace nv::ip
