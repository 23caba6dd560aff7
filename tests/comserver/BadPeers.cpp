// The bad-peer table; see BadPeers.h.
#include "tests/comserver/BadPeers.h"

#include "comserver/FrameDecoder.h"
#include "comserver/Message.h"
#include "comserver/TcpSocket.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>

namespace nv::test {

using com::FrameDecoder;
using com::Message;
using com::TcpSocket;

std::vector<BadPeer> BadPeerTable()
{
    // One complete Call frame. Rows below send it whole, or cut after 6 or 7 bytes so the frame is
    // never finished.
    const QByteArray call = FrameDecoder::frame(Message::call(1, 1, QStringLiteral("Who"), {}).encode());
    return {
        {"oversized length", FrameDecoder::header(0x7FFFFFFF), false, Drop::AtOnce, Drop::AtOnce},
        {"a web request", QByteArray("GET / HTTP/1.0\r\n\r\n"), false, Drop::AtOnce, Drop::AtOnce},
        {"a TLS greeting", QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), false,
         Drop::AtOnce, Drop::AtOnce},
        {"not a message", FrameDecoder::frame(QByteArray::fromHex("c1c1c1")), false, Drop::AtOnce,
         Drop::AtOnce},
        {"a malformed message", FrameDecoder::frame(QByteArray::fromHex("82a474797065")), false, Drop::AtOnce,
         Drop::AtOnce},
        {"an empty frame", FrameDecoder::header(0), false, Drop::AtOnce, Drop::AtOnce},
        // The object server answers the call (there is no object) and waits for a Create; the relay
        // takes nothing but a Create first.
        {"a Call before any Create", call, false, Drop::HandshakeLimit, Drop::AtOnce},
        {"half a frame then silence", call.left(6), false, Drop::FrameLimit, Drop::FrameLimit},
        {"nothing at all", QByteArray(), false, Drop::HandshakeLimit, Drop::HandshakeLimit},
        {"created, then half a frame", call.left(7), true, Drop::FrameLimit, Drop::FrameLimit},
        {"created, then garbage", QByteArray("GET / HTTP/1.0\r\n\r\n"), true, Drop::AtOnce, Drop::AtOnce},
    };
}

namespace {

// A non-empty failure means the setup went wrong, not the server. Both times count from the
// connect.
struct Outcome
{
    QString failure; // set up went wrong
    qint64 sentAtMs = 0;
    qint64 closedAtMs = -1; // from connecting; -1: not closed
};

// Connects, plays the row, and waits up to `waitMs` for the close; times are from the connect, which
// is when the server's handshake limit starts.
Outcome play(std::uint16_t port, const QString& clsid, const BadPeer& row, int waitMs)
{
    Outcome out;
    QString error;
    QElapsedTimer timer;
    timer.start();
    // The timer restarts once connected, so the connect's own duration is not counted. The
    // server's handshake limit starts at the same moment.
    TcpSocket socket = TcpSocket::connectTo(QStringLiteral("127.0.0.1"), port, 2000, &error);
    if (!socket.isValid()) {
        out.failure = QStringLiteral("cannot connect: ") + error;
        return out;
    }
    timer.restart();
    char buffer[4096];
    if (row.createFirst) {
        if (!socket.sendAll(FrameDecoder::frame(Message::create(1, clsid, QString()).encode()), 2000)) {
            out.failure = QStringLiteral("cannot send the Create");
            return out;
        }
        // Reads until one whole frame (at most 1 MiB) has arrived. A receive of 0 or less means a
        // timeout or a close before the reply.
        FrameDecoder decoder(1024 * 1024);
        QByteArray payload;
        while (decoder.next(payload) != FrameDecoder::Status::Frame) {
            const qsizetype n = socket.receive(buffer, sizeof buffer, 5000);
            if (n <= 0) {
                out.failure = QStringLiteral("no answer to the Create");
                return out;
            }
            decoder.append(buffer, n);
        }
        // Rows that create first test behaviour after a successful Create, so a refused Create is
        // a setup failure.
        if (!Message::decode(payload).reply.succeeded()) {
            out.failure = QStringLiteral("the Create was refused");
            return out;
        }
    }
    // The "nothing at all" row sends no bytes, just waits.
    if (!row.bytes.isEmpty() && !socket.sendAll(row.bytes, 2000)) {
        out.failure = QStringLiteral("cannot send the row's bytes");
        return out;
    }
    out.sentAtMs = timer.elapsed();
    qsizetype n;
    // Whatever the server sends is read and discarded. The loop ends at a timeout or a close, and
    // only Closed records a close time, so a timeout leaves -1.
    while ((n = socket.receive(buffer, sizeof buffer, waitMs)) > 0) {
    }
    if (n == TcpSocket::Closed)
        out.closedAtMs = timer.elapsed();
    return out;
}

} // namespace

void RunBadPeerTable(std::uint16_t port, const QString& clsid, Drop BadPeer::*column, BadPeerLimits limits,
                     const std::function<void()>& goodClientWorks)
{
    const std::vector<BadPeer> table = BadPeerTable();
    // Each peer waits past the longer limit plus 10 s, so a slow close still shows up as a close.
    // The shorter limit bounds what counts as "at once".
    const int longest = std::max(limits.handshakeMs, limits.frameMs);
    const int shortest = std::min(limits.handshakeMs, limits.frameMs);
    std::vector<std::future<Outcome>> running;
    // All rows run at the same time, each on its own thread with its own copy of the row. The good
    // client runs while they are connected, showing they do not block it, and again after they are
    // all closed.
    for (const BadPeer& row : table)
        running.push_back(
            std::async(std::launch::async, [&, row] { return play(port, clsid, row, longest + 10000); }));
    goodClientWorks();
    for (size_t i = 0; i < table.size(); ++i) {
        const BadPeer& row = table[i];
        SCOPED_TRACE(row.name);
        // Results are taken in table order; each waits for its own peer.
        const Outcome out = running[i].get();
        ASSERT_TRUE(out.failure.isEmpty()) << out.failure.toStdString();
        ASSERT_GE(out.closedAtMs, 0) << "the server did not close the connection";
        switch (row.*column) {
        case Drop::AtOnce:
            // Closed within half the shorter limit of sending, so no timer can have caused it.
            EXPECT_LT(out.closedAtMs - out.sentAtMs, shortest / 2)
                << "refused for what it sent, not left to a time limit";
            break;
        case Drop::HandshakeLimit:
            // Measured from the connect: at most 100 ms early, and under 1.5 times the limit.
            EXPECT_GE(out.closedAtMs, limits.handshakeMs - 100) << "closed before the handshake limit";
            EXPECT_LT(out.closedAtMs, limits.handshakeMs * 3 / 2) << "not by this limit";
            break;
        case Drop::FrameLimit:
            // Measured from the last bytes sent, since the frame limit runs from the unfinished
            // frame.
            EXPECT_GE(out.closedAtMs - out.sentAtMs, limits.frameMs - 100) << "closed before the frame limit";
            EXPECT_LT(out.closedAtMs - out.sentAtMs, limits.frameMs * 3 / 2) << "not by this limit";
            break;
        }
    }
    goodClientWorks();
}

} // namespace nv::test
