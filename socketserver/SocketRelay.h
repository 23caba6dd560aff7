// The relay between clients and the servers of their classes (NvSocket's whole work). A client
// connects and sends one Create request; the relay admits the class (ClassLookup), connects to the
// class's endpoint, passes the request on and the server's answer back, and from then on copies whole
// frames both ways unchanged until either side closes. Each client has a thread of its own (and one
// more for the server-to-client direction), so a slow or hostile peer never holds up the others.
//
// Limits (RelaySettings): frames above the cap, garbage, a request that is not a Create, a handshake
// not finished in time, and a frame left half-sent for too long all drop that client; past the
// connection cap new clients are closed at once, and so are new clients of an address that has
// MaxNewPerAddress connections in their first 10 s already (YoungConnectionLimit). Relayed sockets
// on both sides use TCP keep-alive, so a till that vanished is noticed within minutes. Failures the
// client can understand (class not admitted, server not answering) come back as a Reply with the
// failure code before the close. Every drop and refusal is counted by reason in the relay's PeerLog,
// which writes the first lines of each minute in full and a summary for the rest, and the totals
// when the relay stops.
#pragma once

#include "socketserver/ClassLookup.h"
#include "socketserver/PeerLog.h"
#include "socketserver/RelaySettings.h"
#include "socketserver/YoungConnectionLimit.h"

#include "comserver/ConnectionThreads.h"
#include "comserver/TcpListener.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace nv::relay {

class RelaySession;

class SocketRelay
{
public:
    explicit SocketRelay(ClassLookup lookup = ClassLookup(), YoungConnectionLimit::Clock clock = {});
    // With the peer log's limits, sink and clock given (tests).
    SocketRelay(ClassLookup lookup, PeerLog::Limits limits, PeerLog::Sink sink, PeerLog::Clock clock);
    ~SocketRelay();
    SocketRelay(const SocketRelay&) = delete;
    SocketRelay& operator=(const SocketRelay&) = delete;

    // On failure returns false with the reason in *error and the errno value in *errorCode.
    bool start(const RelaySettings& settings, QString* error, int* errorCode = nullptr);
    std::uint16_t port() const { return m_listener.port(); }
    void stop();
    int activeSessions() const;
    const PeerLog& peerLog() const { return m_peerLog; }

private:
    void acceptLoop();
    // Closes the peer log's window each minute, so a flood's summary is written when the minute ends.
    void clockLoop();

    ClassLookup m_lookup;
    YoungConnectionLimit::Clock m_clock;
    std::unique_ptr<YoungConnectionLimit> m_young;
    RelaySettings m_settings;
    nv::com::TcpListener m_listener;
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    nv::com::ConnectionThreads m_sessions;
    bool m_stopping = false;
    PeerLog m_peerLog;
    std::thread m_clockThread;
    std::condition_variable m_clockWake;
};

} // namespace nv::relay
