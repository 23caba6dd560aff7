// The publication of the address to one of the maker's hosts: a form post to
// "/NVSOFT/RegIP.asp?action=ok" with the fields "filename" (the published name) and "ipaddr" (the
// four lines of address, name password, database and its password).
#pragma once

#include <QByteArray>
#include <QString>

namespace nv::ip {

// "filename=" + encoded name + "&ipaddr=" + encoded data + "&", in the programs' code page.
QByteArray registerIpBody(const QString& name, const QString& data);

// True when the post completed with a 2xx status. `host` is "name[:port]" (plain HTTP) or a base
// URL "https://name[:port]".
bool RegisterIp(const QString& host, const QString& data, const QString& name);

} // namespace nv::ip
