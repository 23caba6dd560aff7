// The console's control port: a TCP listener on the main thread that reads command frames (a 16-bit
// little-endian length N, then N bytes of text) from its peers and hands each complete text on. It
// never replies. A frame split across reads is joined per peer and handed on once; several frames in
// one read are handed on in order; an empty frame (N = 0) is skipped. Peers not allowed by the
// allow-list are closed at once.
//
// No peer can lock or flood the port (Limits):
//   - only a command that acts (ConsoleCommand::acts()) keeps its peer connected: a peer is closed
//     once idleMs (5 s) have passed since it connected or since its last such command, whatever
//     else it sends, so neither silent peers nor peers sending unknown texts hold a place for good;
//   - at most kMaxPeers (16) peers at once; a peer that comes when all places are taken gets the
//     place of the one that has gone longest without a command, so an operator's command gets
//     through while others hold the places;
//   - a frame announcing more than maxFrameBytes (256, far beyond the longest command) closes its peer;
//   - at most framesPerSecond (4) frames a second of one peer are handed on; the rest are dropped;
//   - one read event takes at most readSliceBytes (4 KiB) of a peer's data and comes back for the rest
//     through the event loop, so a flood never holds the loop for more than a short slice;
//   - every refusal and drop is logged through ControlPortLog, bounded per peer address.
#pragma once

#include "console/ControlAllowList.h"
#include "console/ControlPortLog.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <functional>

class QTcpSocket;

namespace nv::console {

// The port the console's control commands come to, whatever the settings say.
inline constexpr quint16 ConsoleControlPort = 9777;

class ControlPort : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxPeers = 16;

    struct Limits
    {
        qint64 idleMs = 5000;
        int maxFrameBytes = 256;
        int framesPerSecond = 4;
        int readSliceBytes = 4096;
    };
    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;

    explicit ControlPort(QObject* parent = nullptr);
    ~ControlPort() override;

    // Listens on `port` (0: any free port, for tests): on 127.0.0.1 when the allow-list has no
    // entries, else on every address. A failure is logged naming the port and the reason. Listening
    // again first closes the old listener.
    bool listen(const ControlAllowList& allow, quint16 port = ConsoleControlPort);
    // Stops listening and closes every peer.
    void close();
    bool isListening() const { return m_server.isListening(); }
    quint16 serverPort() const { return m_server.serverPort(); }
    int peerCount() const { return static_cast<int>(m_peers.size()); }

    // Tests: other limits, and a clock for the port and its log (empty: the machine's).
    void setLimits(Limits limits);
    void setClock(Clock clock);
    // The bounded log every line about a peer goes through (the console's command lines too).
    ControlPortLog& log() { return m_log; }
    // Closes the peers idle too long and ends the log's windows that are over (every second on a
    // timer while listening; tests call it after moving their clock).
    void sweep();

    // The text of a command for a log line: printable ASCII as it is, anything else as \xNN, cut
    // to 64 characters.
    static QString escapeForLog(const QByteArray& text);

Q_SIGNALS:
    // A complete frame's text from a peer.
    void commandReceived(const QByteArray& text, const QHostAddress& peer, quint16 peerPort);

private:
    struct Peer
    {
        QByteArray pending;   // bytes of the frame still incomplete
        qint64 keptSince = 0; // when it connected or last sent a command that acts
        qint64 secondStart = 0;
        int framesThisSecond = 0;
    };

    void acceptPending();
    // Closes the peer that has gone longest without a command, for `newcomer`.
    void makeRoomFor(const QHostAddress& address, quint16 port);
    // Reads a slice of what arrived from `peer` and hands on every complete frame.
    void SSServerClientRead(QTcpSocket* peer);
    // A socket error drops that peer; nothing is raised.
    void SSServerClientError(QTcpSocket* peer);
    void dropPeer(QTcpSocket* peer);
    // Logs why, then closes the peer.
    void closePeer(QTcpSocket* peer, const QString& what, const QString& why);

    QTcpServer m_server;
    ControlAllowList m_allow;
    QHash<QTcpSocket*, Peer> m_peers;
    Limits m_limits;
    Clock m_clock;
    ControlPortLog m_log;
    QTimer m_sweep;
};

} // namespace nv::console
