// One client of the relay, from its Create request to the end of the connection; see SocketRelay.h.
#pragma once

#include "socketserver/ClassLookup.h"
#include "socketserver/PeerLog.h"
#include "socketserver/RelaySettings.h"

#include "comserver/FrameDecoder.h"
#include "comserver/Message.h"
#include "comserver/TcpSocket.h"

#include <QString>

#include <mutex>

namespace nv::relay {

class RelaySession
{
public:
    // Drops and refusals are counted and written through `peerLog`.
    RelaySession(nv::com::TcpSocket client, const RelaySettings& settings, const ClassLookup& lookup,
                 PeerLog& peerLog);

    // Runs the session to its end on the calling thread. Never throws.
    void run();
    // Ends the session from another thread.
    void close();

private:
    enum class Read
    {
        Frame,
        Closed,
        TimedOut, // nothing, or no whole frame, within the caller's time
        Stalled,  // a started frame got no bytes for FrameMs
        TooLarge,
        Broken
    };

    // The next whole frame from `socket` within `timeoutMs` (-1: no limit for the first byte). On
    // TooLarge, `announced` is the length the peer announced (the decoder forgets it once it refuses).
    Read readFrame(nv::com::TcpSocket& socket, nv::com::FrameDecoder& decoder, QByteArray& payload,
                   int timeoutMs, std::uint32_t* announced = nullptr);
    void refuse(std::uint32_t id, nv::com::HRESULT hr, const QString& description, PeerLog::Reason reason);
    void drop(PeerLog::Reason reason, const QString& text);
    // Copies frames from one side to the other until either fails. A further Create from the client
    // is admitted by the same rules as the first, and only for a class of the process already
    // connected; otherwise it is answered here and not passed on.
    void pump(nv::com::TcpSocket& from, nv::com::FrameDecoder& decoder, nv::com::TcpSocket& to,
              bool fromClient);
    bool admitFurtherCreate(const QByteArray& payload);
    void handshakeAndRelay();

    nv::com::TcpSocket m_client;
    nv::com::TcpSocket m_server;
    RelaySettings m_settings;
    const ClassLookup& m_lookup;
    PeerLog& m_peerLog;
    QString m_peer;
    QString m_serverHost;
    std::uint16_t m_serverPort = 0;
    // Both directions may write to the client (relayed frames, refusals of a further Create).
    std::mutex m_clientWriteMutex;
    std::mutex m_closeMutex;
    bool m_closed = false;
};

} // namespace nv::relay
