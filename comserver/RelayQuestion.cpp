// NvSocket's question to the server at an endpoint; see RelayQuestion.h.
#include "comserver/RelayQuestion.h"

#include "comserver/Message.h"

#include <chrono>

namespace nv::com {

QString RelayQuestion::ask(TcpSocket& server, FrameDecoder& decoder, const QString& clsid,
                           const QString& registry, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so every receive waits only for what is left of timeoutMs: with
    // 5000 ms and 3000 ms already spent on sending, the next receive waits at most 2000 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The server answers nothing else on a new connection, so any id will do.
    constexpr std::uint32_t kQuestionId = 1;
    const QByteArray question = Message::relay(kQuestionId, clsid, registry).encode();
    // The frame header, which carries the payload's length, and the encoded Relay go out together
    // within the same timeoutMs.
    if (!server.sendAll(FrameDecoder::header(static_cast<std::uint32_t>(question.size())), question,
                        timeoutMs))
        return QStringLiteral("it did not take the Relay message within %1 ms").arg(timeoutMs);
    QByteArray payload;
    char buffer[4096];
    // The decoder may already hold a whole frame from bytes appended earlier, so next() is tried
    // before any read, and bytes read past the answer are left in the decoder for the caller.
    for (;;) {
        const FrameDecoder::Status status = decoder.next(payload);
        if (status == FrameDecoder::Status::Frame)
            break;
        if (status != FrameDecoder::Status::NeedMore)
            return QStringLiteral("it answered the Relay message with a frame that cannot be read");
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const qsizetype n =
            left > 0 ? server.receive(buffer, sizeof buffer, static_cast<int>(left)) : TcpSocket::TimedOut;
        if (n == TcpSocket::TimedOut)
            return QStringLiteral("it did not answer the Relay message within %1 ms").arg(timeoutMs);
        // Any other result that is not positive, 0 included, is reported as a closed connection.
        if (n <= 0)
            return QStringLiteral("it closed the connection at the Relay message");
        decoder.append(buffer, n);
    }
    Message answer;
    try {
        answer = Message::decode(payload);
    } catch (const DecodeError& e) {
        return QStringLiteral("it answered the Relay message with a malformed message (%1)")
            .arg(QString::fromUtf8(e.what()));
    }
    // Only a Reply carrying the question's own id counts as an answer.
    if (answer.kind != Message::Kind::Reply || answer.id != kQuestionId)
        return QStringLiteral("it answered the Relay message with something else");
    if (Failed(answer.reply.hresult))
        return QStringLiteral("it answers: %1").arg(answer.reply.error.description);
    // An empty text means the process is the server asked for.
    return QString();
}

} // namespace nv::com
