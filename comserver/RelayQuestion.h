// NvSocket's question to the process at a class's "Endpoint" before it relays a client there: is it the
// server of this class that this "Registry.ini" names? (a Relay message, answered by a Reply; the
// server's side is ObjectServer's). A server killed with -9 leaves its "Endpoint" behind, and by now
// the port may be held by another process, such as the server of another programs' folder, which would
// serve the client its own database. NvSocket asks before every Create it relays; the check centre
// asks before it takes a server that answers at its endpoint for alive.
#pragma once

#include "comserver/FrameDecoder.h"
#include "comserver/TcpSocket.h"

#include <QString>

namespace nv::com {

class RelayQuestion
{
public:
    // Asks on `server`, a connection just made to the endpoint, and reads the answer through `decoder`
    // (what the server sends behind it stays there) within `timeoutMs`. Empty when the process says it
    // is the server of `clsid` for `registry` (ClassLookup::registryLocation()); otherwise why not: it
    // says it is not, closes the connection at the question (a process that does not know it), or
    // answers anything else or nothing in time.
    static QString ask(TcpSocket& server, FrameDecoder& decoder, const QString& clsid,
                       const QString& registry, int timeoutMs);
};

} // namespace nv::com
