// A client of the call layer speaking the protocol frame by frame, for tests that need what the
// library's own client never does: send many requests ahead of their answers in one write, name (or
// not) the server's call it answers from inside, answer a callback late or never, or read nothing.
// Shared by the call layer's, the data servers' and the communication server's tests.
#pragma once

#include "comserver/FrameDecoder.h"
#include "comserver/Message.h"
#include "comserver/TcpSocket.h"
#include "foundation/core/Variant.h"

#include <stdexcept>
#include <vector>

namespace nv::test {

class RawClient
{
public:
    // Connects and creates the class; throws when either fails.
    RawClient(std::uint16_t port, const QString& clsid, const QString& progid = QString())
    {
        QString error;
        m_socket = nv::com::TcpSocket::connectTo("127.0.0.1", port, 5000, &error);
        if (!m_socket.isValid())
            throw std::runtime_error(error.toStdString());
        send({nv::com::Message::create(1, clsid, progid)});
        const nv::com::Message created = next();
        if (created.kind != nv::com::Message::Kind::Reply || !created.reply.succeeded())
            throw std::runtime_error("the server did not create " + QString(clsid + progid).toStdString());
        m_object = created.reply.result.value<nv::ObjectRef>().id;
    }

    std::uint64_t object() const { return m_object; }

    // A Call of the created object; `within`: the server's call it is made from inside of.
    nv::com::Message call(std::uint32_t id, const QVariant& method, const QVariantList& args,
                          std::uint32_t within = 0) const
    {
        nv::com::Message m = nv::com::Message::call(id, m_object, method, args);
        m.within = within;
        return m;
    }
    // All in one write; false when the connection did not take them all within timeoutMs.
    bool send(const std::vector<nv::com::Message>& messages, int timeoutMs = 10000)
    {
        QByteArray bytes;
        for (const nv::com::Message& m : messages)
            bytes += nv::com::FrameDecoder::frame(m.encode());
        return m_socket.sendAll(bytes, timeoutMs);
    }
    // The next message from the server; a Reply with id 0 once the connection is closed (closed()
    // then) or nothing came within timeoutMs.
    nv::com::Message next(int timeoutMs = 10000)
    {
        QByteArray payload;
        char buffer[64 * 1024];
        while (m_decoder.next(payload) != nv::com::FrameDecoder::Status::Frame) {
            const qsizetype n = m_socket.receive(buffer, sizeof buffer, timeoutMs);
            if (n <= 0) {
                m_closed = n != nv::com::TcpSocket::TimedOut;
                return nv::com::Message::replyTo(
                    0, nv::com::CallResult::failure(nv::com::RPC_E_DISCONNECTED, "nothing came"));
            }
            m_decoder.append(buffer, n);
        }
        return nv::com::Message::decode(payload);
    }
    // The next Reply, answering (with `answer`) or skipping the server's calls that come first.
    nv::com::Message nextReply(int timeoutMs = 10000, const nv::com::CallResult* answer = nullptr)
    {
        for (;;) {
            nv::com::Message m = next(timeoutMs);
            if (m.kind == nv::com::Message::Kind::Reply)
                return m;
            if (answer)
                send({nv::com::Message::replyTo(m.id, *answer)});
        }
    }
    bool closed() const { return m_closed; }
    // Bytes as they are, for a client that breaks the framing.
    bool sendRaw(const QByteArray& bytes, int timeoutMs = 10000)
    {
        return m_socket.sendAll(bytes, timeoutMs);
    }
    // Ends our side: the server sees the connection close.
    void shutdown() { m_socket.shutdown(); }
    // Raw bytes as they come, for a client that reads without looking (next() must not be used then).
    qsizetype receiveSome(char* buffer, qsizetype size, int timeoutMs = 5000)
    {
        return m_socket.receive(buffer, size, timeoutMs);
    }

private:
    nv::com::TcpSocket m_socket;
    nv::com::FrameDecoder m_decoder;
    std::uint64_t m_object = 0;
    bool m_closed = false;
};

} // namespace nv::test
