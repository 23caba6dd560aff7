// Byte-level test clients; see RawFrames.h.
#include "tests/comserver/RawFrames.h"

#include "comserver/Message.h"

#include <QElapsedTimer>

#include <algorithm>

namespace nv::test {

using namespace nv::com;

// Connects and sends the Create with 2000 ms limits, then reads one frame back. The decoder is
// local to this call, so whoever reads the returned socket next must start with a decoder of its
// own. The object id in the reply is not kept.
TcpSocket CreatedRawClient(std::uint16_t port, const QString& clsid, QString* failure)
{
    QString error;
    // Records the reason only when `failure` is non-null and returns a default TcpSocket, which
    // callers see as invalid.
    auto fail = [&](const QString& why) {
        if (failure)
            *failure = why;
        return TcpSocket();
    };
    TcpSocket socket = TcpSocket::connectTo(QStringLiteral("127.0.0.1"), port, 2000, &error);
    if (!socket.isValid())
        return fail(QStringLiteral("cannot connect: ") + error);
    if (!socket.sendAll(FrameDecoder::frame(Message::create(1, clsid, QString()).encode()), 2000))
        return fail(QStringLiteral("cannot send the Create"));
    FrameDecoder decoder;
    const QByteArray answer = ReadRawFrame(socket, decoder);
    if (answer.isEmpty())
        return fail(QStringLiteral("no answer to the Create"));
    if (!Message::decode(answer).reply.succeeded())
        return fail(QStringLiteral("the Create was refused"));
    return socket;
}

QByteArray ReadRawFrame(TcpSocket& socket, FrameDecoder& decoder, int ms)
{
    QByteArray payload;
    char buffer[4096];
    // The decoder may already hold a whole frame from an earlier read, so next() is tried before
    // each receive. Each receive gets its own full `ms`, so a peer that keeps trickling bytes can
    // stretch the total wait well past `ms`. A timeout, a close and an error all give the same
    // empty result.
    while (decoder.next(payload) != FrameDecoder::Status::Frame) {
        const qsizetype n = socket.receive(buffer, sizeof buffer, ms);
        if (n <= 0)
            return QByteArray();
        decoder.append(buffer, n);
    }
    return payload;
}

bool ClosedWithin(TcpSocket& socket, int ms)
{
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    for (;;) {
        // The time left is worked out again on each pass, so `ms` bounds the whole wait rather
        // than each read. For example, with ms = 1000 and 1200 ms gone, left = -200: one last
        // receive runs with 0, and then the function gives false.
        const qint64 left = ms - timer.elapsed();
        const qsizetype n = socket.receive(buffer, sizeof buffer, int(std::max<qint64>(left, 0)));
        if (n == TcpSocket::Closed || n == TcpSocket::Error)
            return true;
        if (n == TcpSocket::TimedOut || left <= 0)
            return false;
    }
}

qint64 TrickleUntilClosed(TcpSocket& socket, const QByteArray& frame, int giveUpMs)
{
    QElapsedTimer sinceFirstByte;
    sinceFirstByte.start();
    // The header goes in one piece, so the peer learns the frame's length at once. After that,
    // each byte waits up to 1000 ms for a close first, which gives the one-byte-a-second pace. The
    // function also returns -1 when every byte was sent before any close came.
    if (!socket.sendAll(frame.left(FrameDecoder::HeaderBytes), 1000))
        return sinceFirstByte.elapsed();
    for (qsizetype sent = FrameDecoder::HeaderBytes;
         sent < frame.size() && sinceFirstByte.elapsed() < giveUpMs; ++sent)
        if (ClosedWithin(socket, 1000) || !socket.sendAll(frame.mid(sent, 1), 1000))
            return sinceFirstByte.elapsed();
    return -1;
}

} // namespace nv::test
