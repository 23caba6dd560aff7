// The control port's listener and frame reading; see ControlPort.h.
#include "console/ControlPort.h"

#include "console/ConsoleCommands.h"
#include "console/ConsoleLog.h"

#include <QPointer>
#include <QTcpSocket>

#include <algorithm>

namespace nv::console {
namespace {

// What Qt may buffer of one peer before it stops reading the socket (the peer then waits).
constexpr qint64 kReadBufferBytes = 64 * 1024;

QString peerText(const QHostAddress& address, quint16 port)
{
    return QStringLiteral("%1 port %2").arg(address.toString()).arg(port);
}

} // namespace

// setLimits(Limits()) gives the sweep timer its interval before listen starts it.
ControlPort::ControlPort(QObject* parent) : QObject(parent), m_clock(ControlPortLog::machineClock)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ControlPort::acceptPending);
    connect(&m_sweep, &QTimer::timeout, this, &ControlPort::sweep);
    setLimits(Limits());
}

// close() detaches and aborts the remaining sockets while m_peers and the server still exist.
ControlPort::~ControlPort()
{
    close();
}

void ControlPort::setLimits(Limits limits)
{
    m_limits = limits;
    // The sweep runs about four times per idle period, clamped to 10..1000 ms: the default 5000 ms
    // gives 1250, cut to 1000; a test's idleMs of 100 gives 25.
    m_sweep.setInterval(static_cast<int>(std::clamp<qint64>(limits.idleMs / 4, 10, 1000)));
}

void ControlPort::setClock(Clock clock)
{
    // `clock` is copied here, so it can still be moved into the log, which makes the same fallback
    // for an empty clock.
    m_clock = clock ? clock : Clock(ControlPortLog::machineClock);
    m_log.setClock(std::move(clock));
}

bool ControlPort::listen(const ControlAllowList& allow, quint16 port)
{
    // Closing first means a second listen drops the peers of the old listener rather than keeping
    // them under the new allow-list.
    close();
    m_allow = allow;
    // With entries, any address can connect and allows() filters each peer; with none, only local
    // peers can reach the port.
    const QHostAddress address =
        allow.hasEntries() ? QHostAddress(QHostAddress::Any) : QHostAddress(QHostAddress::LocalHost);
    if (m_server.listen(address, port)) {
        m_sweep.start();
        return true;
    }
    logOper(QStringLiteral("control port: cannot listen on %1 port %2: %3")
                .arg(address.toString())
                .arg(port)
                .arg(m_server.errorString()));
    return false;
}

void ControlPort::close()
{
    m_server.close();
    m_sweep.stop();
    // The keys are copied and the map cleared first; disconnect(this) cuts the lambdas from
    // acceptPending, so aborting runs none of them.
    const QList<QTcpSocket*> peers = m_peers.keys();
    m_peers.clear();
    for (QTcpSocket* peer : peers) {
        peer->disconnect(this);
        peer->abort();
        // deleteLater, because close may run from a command handled inside one of these sockets'
        // own signals.
        peer->deleteLater();
    }
}

QString ControlPort::escapeForLog(const QByteArray& text)
{
    QString out;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        // Backslash is escaped too, so literal text cannot pass for an escape: the bytes 'a', 'b'
        // and newline become "ab\x0a".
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

void ControlPort::sweep()
{
    const qint64 now = m_clock();
    QList<QTcpSocket*> idle;
    for (auto it = m_peers.constBegin(); it != m_peers.constEnd(); ++it)
        if (now - it->keptSince >= m_limits.idleMs)
            idle << it.key();
    // Idle peers are gathered first because closePeer removes entries from the map being walked.
    for (QTcpSocket* peer : idle)
        closePeer(peer, QStringLiteral("idle peers closed"),
                  QStringLiteral("no command for %1 ms").arg(m_limits.idleMs));
    // The log's windows end on this timer, so summaries are written even when no new line arrives.
    m_log.tick();
}

void ControlPort::acceptPending()
{
    // One newConnection signal may stand for several connections, so all pending ones are taken.
    while (QTcpSocket* peer = m_server.nextPendingConnection()) {
        const QHostAddress address = peer->peerAddress();
        const quint16 port = peer->peerPort();
        // A refused peer is aborted before any handler is connected, so nothing it sent is read.
        if (!m_allow.allows(address)) {
            m_log.write(address, QStringLiteral("refused connections"),
                        QStringLiteral("control port: refused %1: not allowed by [system] ControlAllow")
                            .arg(peerText(address, port)));
            peer->abort();
            peer->deleteLater();
            continue;
        }
        // Room is made before the insert, so the map never exceeds kMaxPeers.
        if (m_peers.size() >= kMaxPeers)
            makeRoomFor(address, port);
        peer->setReadBufferSize(kReadBufferBytes);
        // keptSince starts at the connection, so a peer that never sends a command is idle idleMs
        // after connecting.
        m_peers.insert(peer, Peer{QByteArray(), m_clock(), 0, 0});
        // The lambdas hold the raw pointer; every path that removes a peer calls disconnect(this)
        // first, so they never run for an untracked socket.
        connect(peer, &QTcpSocket::readyRead, this, [this, peer] { SSServerClientRead(peer); });
        connect(peer, &QTcpSocket::errorOccurred, this, [this, peer] { SSServerClientError(peer); });
        connect(peer, &QTcpSocket::disconnected, this, [this, peer] { dropPeer(peer); });
    }
}

void ControlPort::makeRoomFor(const QHostAddress& address, quint16 port)
{
    // Refusing the newcomer instead would let peers that only hold places shut the operator out.
    QTcpSocket* oldest = nullptr;
    qint64 oldestSince = 0;
    for (auto it = m_peers.constBegin(); it != m_peers.constEnd(); ++it)
        if (!oldest || it->keptSince < oldestSince) {
            oldest = it.key();
            oldestSince = it->keptSince;
        }
    if (!oldest)
        return;
    closePeer(oldest, QStringLiteral("peers closed to make room"),
              QStringLiteral("all %1 places taken; its place, %2 ms without a command, goes to %3")
                  .arg(kMaxPeers)
                  .arg(m_clock() - oldestSince)
                  .arg(peerText(address, port)));
}

void ControlPort::SSServerClientRead(QTcpSocket* peer)
{
    // A read queued through the event loop can arrive after its peer was closed; such a peer is
    // ignored.
    auto found = m_peers.find(peer);
    if (found == m_peers.end())
        return;
    const QHostAddress address = peer->peerAddress();
    const quint16 port = peer->peerPort();
    // At most readSliceBytes are taken per call; the rest stays in the socket for the queued read
    // below.
    found->pending.append(peer->read(m_limits.readSliceBytes));
    // Take every complete frame; what is left waits for the rest of its frame.
    QList<QByteArray> texts;
    qsizetype at = 0;
    const QByteArray& buffer = found->pending;
    const qint64 now = m_clock();
    // The bytes 05 00 'h' 'e' 'l' 'l' 'o' 03 00 'a' give the frame "hello" and leave 03 00 'a'
    // pending for a 3-byte frame.
    while (buffer.size() - at >= 2) {
        // Low byte first: 0x2c 0x01 announces 300 bytes, over the default 256.
        const auto n = static_cast<qsizetype>(static_cast<unsigned char>(buffer.at(at)) |
                                              (static_cast<unsigned char>(buffer.at(at + 1)) << 8));
        if (n > m_limits.maxFrameBytes) {
            // Its later frames would only be swallowed as the rest of this one.
            closePeer(peer, QStringLiteral("oversized frames"),
                      QStringLiteral("a frame of %1 bytes announced, far beyond the longest command "
                                     "(at most %2)")
                          .arg(n)
                          .arg(m_limits.maxFrameBytes));
            // closePeer removed the entry `found` and `buffer` point into, so the loop stops at
            // once and the check below skips them.
            break;
        }
        // `at` stays on the incomplete frame's header, which is read again once the rest arrives.
        if (buffer.size() - at - 2 < n)
            break;
        // An empty frame is consumed without counting towards the rate or keeping its peer.
        if (n > 0) {
            // A fixed window, not a sliding one: at 4 a second, frames at 0, 100, 200, 300 and 900
            // ms pass four and drop the fifth; one at 1000 ms opens a new window.
            if (now - found->secondStart >= 1000) {
                found->secondStart = now;
                found->framesThisSecond = 0;
            }
            const QByteArray text = buffer.mid(at + 2, n);
            if (found->framesThisSecond < m_limits.framesPerSecond) {
                ++found->framesThisSecond;
                // Only a command keeps its peer: frames that do nothing must not hold a place.
                if (matchConsoleCommand(text).acts())
                    found->keptSince = now;
                texts << text;
            } else {
                // The text came straight off the wire, so it is escaped and cut before it goes
                // into the line.
                m_log.write(address, QStringLiteral("frames over the rate"),
                            QStringLiteral(
                                "control port: command \"%1\" from %2 dropped: more than %3 frames a second")
                                .arg(escapeForLog(text), peerText(address, port))
                                .arg(m_limits.framesPerSecond));
            }
        }
        // `at` only advances over whole frames, so what is removed below is exactly what was
        // handed on or dropped.
        at += 2 + n;
    }
    // After an oversized frame the peer is gone and `found` is no longer valid, so nothing is
    // touched.
    if (m_peers.contains(peer)) {
        found->pending.remove(0, at);
        // The rest of a flood is read a slice at a time, between the loop's other events.
        if (peer->bytesAvailable() > 0)
            QTimer::singleShot(0, this, [this, guard = QPointer<QTcpSocket>(peer)] {
                if (guard)
                    SSServerClientRead(guard);
            });
    }
    // A command may run the event loop's waits or close the port; the peer may be gone afterwards,
    // so everything needed was taken above.
    for (const QByteArray& text : texts)
        Q_EMIT commandReceived(text, address, port);
}

void ControlPort::SSServerClientError(QTcpSocket* peer)
{
    // The peer closing its own side is the normal end and is not logged; any other error goes
    // through the bounded log.
    if (peer->error() != QAbstractSocket::RemoteHostClosedError)
        m_log.write(peer->peerAddress(), QStringLiteral("socket errors"),
                    QStringLiteral("control port: %1: %2")
                        .arg(peerText(peer->peerAddress(), peer->peerPort()), peer->errorString()));
    // dropPeer also cuts this socket's connections, so no later signal of it reaches the port.
    dropPeer(peer);
}

void ControlPort::closePeer(QTcpSocket* peer, const QString& what, const QString& why)
{
    // Logging comes before the removal, while the socket still reports its address and port.
    m_log.write(peer->peerAddress(), what,
                QStringLiteral("control port: closed %1: %2")
                    .arg(peerText(peer->peerAddress(), peer->peerPort()), why));
    // A peer already removed is still logged but not closed a second time.
    if (!m_peers.contains(peer))
        return;
    m_peers.remove(peer);
    peer->disconnect(this);
    // abort drops the connection at once with any unsent data, unlike dropPeer, which only forgets
    // a connection that has already ended.
    peer->abort();
    peer->deleteLater();
}

void ControlPort::dropPeer(QTcpSocket* peer)
{
    // remove returns the count removed; 0 means another path already took the peer out.
    if (m_peers.remove(peer) == 0)
        return;
    peer->disconnect(this);
    // deleteLater because this runs from the socket's own disconnected or errorOccurred signal.
    peer->deleteLater();
}

} // namespace nv::console
