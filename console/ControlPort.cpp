// The control port's listener and frame reading; see ControlPort.h.
#include "console/ControlPort.h"

#include "console/ConsoleLog.h"

#include <QTcpSocket>

namespace nv::console {

ControlPort::ControlPort(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ControlPort::acceptPending);
}

ControlPort::~ControlPort()
{
    close();
}

bool ControlPort::listen(const ControlAllowList& allow, quint16 port)
{
    close();
    m_allow = allow;
    const QHostAddress address =
        allow.hasEntries() ? QHostAddress(QHostAddress::Any) : QHostAddress(QHostAddress::LocalHost);
    if (m_server.listen(address, port))
        return true;
    logOper(QStringLiteral("control port: cannot listen on %1 port %2: %3")
                .arg(address.toString())
                .arg(port)
                .arg(m_server.errorString()));
    return false;
}

void ControlPort::close()
{
    m_server.close();
    const QList<QTcpSocket*> peers = m_peers.keys();
    m_peers.clear();
    for (QTcpSocket* peer : peers) {
        peer->disconnect(this);
        peer->abort();
        peer->deleteLater();
    }
}

QString ControlPort::escapeForLog(const QByteArray& text)
{
    QString out;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        const QString piece = c >= 0x20 && c < 0x7f && c != '\\'
                                  ? QString(QLatin1Char(static_cast<char>(c)))
                                  : QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        // The cut falls before a whole escape, never inside one.
        if (out.size() + piece.size() > 64)
            break;
        out += piece;
    }
    return out;
}

void ControlPort::acceptPending()
{
    while (QTcpSocket* peer = m_server.nextPendingConnection()) {
        const QHostAddress address = peer->peerAddress();
        const quint16 port = peer->peerPort();
        QString refusal;
        if (!m_allow.allows(address))
            refusal = QStringLiteral("not allowed by [system] ControlAllow");
        else if (m_peers.size() >= kMaxPeers)
            refusal = QStringLiteral("already %1 peers connected").arg(kMaxPeers);
        if (!refusal.isEmpty()) {
            logOper(QStringLiteral("control port: refused %1 port %2: %3")
                        .arg(address.toString())
                        .arg(port)
                        .arg(refusal));
            peer->abort();
            peer->deleteLater();
            continue;
        }
        m_peers.insert(peer, QByteArray());
        connect(peer, &QTcpSocket::readyRead, this, [this, peer] { SSServerClientRead(peer); });
        connect(peer, &QTcpSocket::errorOccurred, this, [this, peer] { SSServerClientError(peer); });
        connect(peer, &QTcpSocket::disconnected, this, [this, peer] { dropPeer(peer); });
    }
}

void ControlPort::SSServerClientRead(QTcpSocket* peer)
{
    auto found = m_peers.find(peer);
    if (found == m_peers.end())
        return;
    found->append(peer->readAll());
    // Take every complete frame; what is left waits for the rest of its frame.
    QList<QByteArray> texts;
    qsizetype at = 0;
    const QByteArray& buffer = *found;
    while (buffer.size() - at >= 2) {
        const auto n = static_cast<qsizetype>(static_cast<unsigned char>(buffer.at(at)) |
                                              (static_cast<unsigned char>(buffer.at(at + 1)) << 8));
        if (buffer.size() - at - 2 < n)
            break;
        if (n > 0)
            texts << buffer.mid(at + 2, n);
        at += 2 + n;
    }
    found->remove(0, at);
    const QHostAddress address = peer->peerAddress();
    const quint16 port = peer->peerPort();
    // A command may run the event loop's waits or close the port; the peer may be gone afterwards,
    // so everything needed was taken above.
    for (const QByteArray& text : texts)
        Q_EMIT commandReceived(text, address, port);
}

void ControlPort::SSServerClientError(QTcpSocket* peer)
{
    if (peer->error() != QAbstractSocket::RemoteHostClosedError)
        logLine(QStringLiteral("control port: %1 port %2: %3")
                    .arg(peer->peerAddress().toString())
                    .arg(peer->peerPort())
                    .arg(peer->errorString()));
    dropPeer(peer);
}

void ControlPort::dropPeer(QTcpSocket* peer)
{
    if (m_peers.remove(peer) == 0)
        return;
    peer->disconnect(this);
    peer->deleteLater();
}

} // namespace nv::console
