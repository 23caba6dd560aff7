// A client that leaves the first notices it is sent unanswered and answers every later one, as a till
// that hung for a while and then came back: it registers a callback object, then a thread of its own
// reads the connection, skips the first `skip` notices and answers the rest at once. It counts what
// it received and answered, and can ask the server "heart" to know that its earlier answers have been
// read (the server reads a connection's frames in order).
#pragma once

#include "TransTestKit.h"

#include "comserver/FrameDecoder.h"
#include "comserver/Message.h"
#include "comserver/TcpSocket.h"
#include "foundation/core/Variant.h"
#include "transserver/TransIdentity.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace nv::test {

class SkippingPeer
{
public:
    SkippingPeer(std::uint16_t port, const QByteArray& user, int skip) : m_user(user), m_skip(skip)
    {
        QString error;
        m_socket = nv::com::TcpSocket::connectTo("127.0.0.1", port, 5000, &error);
        if (!m_socket.isValid())
            throw std::runtime_error(error.toStdString());
        m_reader = std::thread([this] { readLoop(); });
        const nv::com::Message created =
            request(nv::com::Message::create(nextId(), nv::trans::kClsid, nv::trans::kProgId));
        m_object = created.reply.result.value<nv::ObjectRef>().id;
        if (callCode("fireevent", false, QVariant::fromValue(nv::ObjectRef{7})) != 0)
            throw std::runtime_error("the skipping peer could not register");
    }
    ~SkippingPeer()
    {
        m_stop = true;
        m_socket.shutdown();
        m_reader.join();
    }
    SkippingPeer(const SkippingPeer&) = delete;
    SkippingPeer& operator=(const SkippingPeer&) = delete;

    // Waits until `received` notices came and `answered` of them were answered.
    bool waitFor(int received, int answered, int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_received >= received && m_answered >= answered; });
    }
    int answered() const
    {
        std::lock_guard lock(m_mutex);
        return m_answered;
    }
    // The ErrorCode of a call of the class as this peer's user (-1 when it failed).
    int callCode(const QString& name, const QVariant& params = {}, const QVariant& optional = {})
    {
        const nv::com::Message reply = request(
            nv::com::Message::call(nextId(), m_object, "Call",
                                   {name, headerBytes(m_user), params, optional, QVariant(), QVariant()}));
        return reply.reply.outArgs.value(5).isValid() ? reply.reply.outArgs.value(5).toInt() : -1;
    }

private:
    std::uint32_t nextId() { return m_nextId++; }

    void send(const nv::com::Message& m)
    {
        std::lock_guard lock(m_sendMutex);
        if (!m_socket.sendAll(nv::com::FrameDecoder::frame(m.encode()), 5000))
            throw std::runtime_error("the skipping peer could not send");
    }
    // Sends a request and waits for its reply, which the reader thread takes.
    nv::com::Message request(const nv::com::Message& m)
    {
        send(m);
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_replies.count(m.id) > 0; }))
            throw std::runtime_error("the server did not answer the skipping peer");
        nv::com::Message reply = m_replies[m.id];
        m_replies.erase(m.id);
        return reply;
    }
    void readLoop()
    {
        try {
            readFrames();
        } catch (const std::exception& e) {
            // Seen by the test as notices that never come: the reason goes to its output.
            std::fprintf(stderr, "skipping peer: %s\n", e.what());
        }
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }
    void readFrames()
    {
        nv::com::FrameDecoder decoder;
        QByteArray payload;
        char buffer[4096];
        while (!m_stop) {
            while (decoder.next(payload) == nv::com::FrameDecoder::Status::Frame) {
                nv::com::Message m = nv::com::Message::decode(payload);
                std::lock_guard lock(m_mutex);
                if (m.kind == nv::com::Message::Kind::Reply) {
                    m_replies[m.id] = std::move(m);
                } else if (m.kind == nv::com::Message::Kind::Call && ++m_received > m_skip) {
                    nv::com::CallResult done;
                    done.outArgs = m.args;
                    send(nv::com::Message::replyTo(m.id, done));
                    ++m_answered;
                }
                m_changed.notify_all();
            }
            const qsizetype n = m_socket.receive(buffer, sizeof buffer, 100);
            if (n == nv::com::TcpSocket::TimedOut)
                continue;
            if (n <= 0)
                return;
            decoder.append(buffer, n);
        }
    }

    QByteArray m_user;
    int m_skip;
    nv::com::TcpSocket m_socket;
    std::uint64_t m_object = 0;
    std::atomic<std::uint32_t> m_nextId{1};
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
    std::mutex m_sendMutex;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint32_t, nv::com::Message> m_replies;
    int m_received = 0;
    int m_answered = 0;
};

} // namespace nv::test
