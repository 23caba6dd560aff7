// The relay between clients and the servers of their classes (NvSocket's whole work). A client
// connects and sends one Create request; the relay admits the class (ClassLookup), connects to the
// class's endpoint, asks the server there whether it is the class's server for this programs' folder's
// registry (a Relay message: an "Endpoint" left by a server killed with -9 may name a port that another
// folder's server holds by now), passes the request on and the server's answer back, and from then on
// copies whole frames both ways unchanged until either side closes. Each client has a thread of its own (and
// one more for the server-to-client direction), so a slow or hostile peer never holds up the others.
//
// Hand-off. When the class's server has a hand-off socket ("Handoff" under the class key) and HandOff
// is on, the relay hands the admitted client's connection itself over to the server (HandOff.h)
// instead of connecting to the endpoint: from then on the client and the server talk directly, and the
// server holds to the relay's rules (ObjectServer.h). The relay keeps only the local connection to the
// server, watched with all others by one thread (HandOffWatcher), so the client goes on counting
// against the caps until it is gone. A server without a hand-off socket, one that cannot be reached at
// it or refuses, and HandOff = 0 all leave the client relayed as before.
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

#include "socketserver/HandOffWatcher.h"
#include "socketserver/RelaySettings.h"
#include "socketserver/YoungConnectionLimit.h"

#include "comserver/ClassLookup.h"
#include "comserver/ConnectionThreads.h"
#include "comserver/FrameBudget.h"
#include "comserver/PeerLog.h"
#include "comserver/TcpListener.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace nv::relay {

// Shared with the servers, which serve handed-over clients by the same rules.
using nv::com::Admission;
using nv::com::ClassLookup;
using nv::com::PeerLog;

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
    // Clients counted against MaxConnections: those relayed or in their handshake, and those handed
    // over whose connections are still open.
    int activeSessions() const;
    // Clients handed over since the start.
    std::uint64_t handedOverTotal() const { return m_handedOverTotal.load(); }
    const PeerLog& peerLog() const { return m_peerLog; }
    const nv::com::FrameBudget& frameBudget() const { return m_frameBudget; }

private:
    void acceptLoop();
    // Closes the peer log's window each minute, so a flood's summary is written when the minute ends.
    void clockLoop();

    ClassLookup m_lookup;
    YoungConnectionLimit::Clock m_clock;
    std::unique_ptr<YoungConnectionLimit> m_young;
    RelaySettings m_settings;
    // The clients' unfinished large frames, all sessions together (MaxUnfinishedBytes); it outlives them.
    nv::com::FrameBudget m_frameBudget;
    nv::com::TcpListener m_listener;
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    nv::com::ConnectionThreads m_sessions;
    bool m_stopping = false;
    PeerLog m_peerLog;
    std::thread m_clockThread;
    std::condition_variable m_clockWake;
    HandOffWatcher m_handedOver;
    std::atomic<std::uint64_t> m_handedOverTotal{0};
};

} // namespace nv::relay
