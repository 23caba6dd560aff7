// One client of the relay, from its Create request to the end of the connection or to its hand-off to
// its server; see SocketRelay.h.
#pragma once

#include "comserver/ClassLookup.h"
#include "comserver/PeerLog.h"
#include "socketserver/RelaySettings.h"

#include "comserver/FrameBudget.h"
#include "comserver/FrameDecoder.h"
#include "comserver/LocalSocket.h"
#include "comserver/Message.h"
#include "comserver/TcpSocket.h"

#include <QString>

#include <memory>
#include <mutex>

namespace nv::relay {

using nv::com::Admission;
using nv::com::ClassLookup;
using nv::com::PeerLog;

class RelaySession : public std::enable_shared_from_this<RelaySession>
{
public:
    // Drops and refusals are counted and written through `peerLog`; the client's large unfinished
    // frames are charged to `frameBudget`, shared by all sessions, which may end this session to make
    // room for another's frame (FrameBudget.h): a session is owned by a shared pointer. Until its
    // Create is admitted, a client's frames are small (FrameDecoder::BeforeAdmissionBytes).
    RelaySession(nv::com::TcpSocket client, const RelaySettings& settings, const ClassLookup& lookup,
                 PeerLog& peerLog, nv::com::FrameBudget& frameBudget);

    // Runs the session to its end on the calling thread: until either side closes, or until the
    // client is handed over to its server. Never throws.
    void run();
    // Ends the session from another thread.
    void close();
    // After run(): the local connection to the server that took the client over (invalid when the
    // client was not handed over). It stays open as long as the server serves the client.
    nv::com::LocalSocket takeHandedOver();

private:
    enum class Read
    {
        Frame,
        Closed,
        TimedOut, // nothing, or no whole frame, within the caller's time
        Stalled,  // a started frame was not complete FrameMs after its first byte
        TooLarge,
        OverBudget, // a large frame the frame budget had no room for
        AboveShare, // a frame longer than a client's share of the frame budget
        Broken
    };

    // The next whole frame from `socket` within `timeoutMs` (-1: no limit for the first byte). On
    // TooLarge, OverBudget and AboveShare, `announced` is the length the peer announced (the decoder forgets
    // it once it refuses).
    Read readFrame(nv::com::TcpSocket& socket, nv::com::FrameDecoder& decoder, QByteArray& payload,
                   int timeoutMs, std::uint32_t* announced = nullptr);
    // Answers the client's request `id` with the failure and logs it, with `logText` in the log when
    // the operator needs more than the client is told.
    void refuse(std::uint32_t id, nv::com::HRESULT hr, const QString& description, PeerLog::Reason reason,
                const QString& logText = QString());
    void drop(PeerLog::Reason reason, const QString& text);
    // Logs why a read from the client ended the session; false when it was no drop (a close).
    bool dropForRead(Read read, std::uint32_t announced);
    // Copies frames from one side to the other until either fails. A further Create from the client
    // is admitted by the same rules as the first, and only for a class of the process already
    // connected; otherwise it is answered here and not passed on.
    void pump(nv::com::TcpSocket& from, nv::com::FrameDecoder& decoder, nv::com::TcpSocket& to,
              bool fromClient);
    bool admitFurtherCreate(const QByteArray& payload);
    void handshakeAndRelay();

    enum class HandOffResult
    {
        Taken,   // the server serves the client now
        Full,    // the server has no room: the client is refused
        Relay,   // not handed over: the session relays, as it does for a server without a hand-off socket
        Unknown, // the server did not say in time whether it took the client: the client is refused
    };
    // Hands the client over at `admission`'s hand-off socket, with `received` (the Create frame and
    // what came behind it) to be read first; the server's answer is awaited `answerMs` at most.
    HandOffResult handOff(const Admission& admission, const QByteArray& received, int answerMs);

    nv::com::TcpSocket m_client;
    nv::com::TcpSocket m_server;
    nv::com::LocalSocket m_local; // to the server's hand-off socket, while handing over and after
    RelaySettings m_settings;
    const ClassLookup& m_lookup;
    PeerLog& m_peerLog;
    nv::com::FrameBudget& m_frameBudget;
    QString m_peer;
    QString m_serverHost;
    std::uint16_t m_serverPort = 0;
    // Both directions may write to the client (relayed frames, refusals of a further Create).
    std::mutex m_clientWriteMutex;
    std::mutex m_closeMutex;
    bool m_closed = false;
    bool m_handedOver = false; // the client's socket is the server's: never shut it down from here
};

} // namespace nv::relay
