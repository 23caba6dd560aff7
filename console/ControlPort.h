// The console's control port: a TCP listener on the main thread that reads command frames (a 16-bit
// little-endian length N, then N bytes of text) from its peers and hands each complete text on. It
// never replies. A frame split across reads is joined per peer and handed on once; several frames in
// one read are handed on in order; an empty frame (N = 0) is skipped. Peers not allowed by the
// allow-list are closed at once, and so is every peer beyond the 16th. Every refusal is logged with
// the peer's address and port.
#pragma once

#include "console/ControlAllowList.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

namespace nv::console {

// The port the console's control commands come to, whatever the settings say.
inline constexpr quint16 ConsoleControlPort = 9777;

class ControlPort : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxPeers = 16;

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

    // The text of a command for a log line: printable ASCII as it is, anything else as \xNN, cut
    // to 64 characters.
    static QString escapeForLog(const QByteArray& text);

Q_SIGNALS:
    // A complete frame's text from a peer.
    void commandReceived(const QByteArray& text, const QHostAddress& peer, quint16 peerPort);

private:
    void acceptPending();
    // Reads what arrived from `peer` and hands on every complete frame.
    void SSServerClientRead(QTcpSocket* peer);
    // A socket error drops that peer; nothing is raised.
    void SSServerClientError(QTcpSocket* peer);
    void dropPeer(QTcpSocket* peer);

    QTcpServer m_server;
    ControlAllowList m_allow;
    QHash<QTcpSocket*, QByteArray> m_peers; // bytes of the frame still incomplete
};

} // namespace nv::console
