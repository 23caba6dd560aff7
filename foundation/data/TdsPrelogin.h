// A check of our own, before the ODBC driver logs in to SQL Server, that the server answers at all.
// The driver's login time-out does not bound every road: a server process that has hung (it still
// accepts TCP connections but answers nothing) held a connect far past the time-out when the driver
// negotiates the protocol version itself, and every call on a connection that cannot be made waited
// as long. So the connect first opens TCP to the server's host and port, sends the pre-login request
// every TDS login starts with and requires the server's pre-login answer, all within the time-out;
// only then does the driver log in. A server that refuses, closes, answers something else or stays
// silent fails within the time-out, with a message that says which.
//
// The request asks for no encryption and names no instance; the answer is read and checked for its
// form only (a reply packet holding a pre-login option list with the server's version), then the
// connection is closed. A named instance ("host\instance") has no port of its own here: the driver
// asks the browser service (UDP 1434) for it, so no check is made for one.
#pragma once

#include <QString>

namespace nv {

class TdsPrelogin
{
public:
    // True when host:port answered a pre-login request within timeoutMs; otherwise false with why in
    // *error, naming the host, the port and, when it ran out, the time-out.
    static bool check(const QString& host, quint16 port, int timeoutMs, QString* error);
};

} // namespace nv
