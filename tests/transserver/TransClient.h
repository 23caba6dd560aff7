// A client of the communication server as a till would be: its own thread with a Qt event loop, a
// connection (straight to the endpoint or through NvSocket) and a callback object whose OnCalled
// records every notice. The owner drives it from any thread; the calls run on the client's thread,
// which answers the server's callbacks while it waits and, when idle, through its event loop.
// A handler may call the server again from inside OnCalled. Shared by the tests and the benchmark.
//
// SilentPeer is a client that registers a callback object and then reads nothing more: its
// notices are never answered, and its socket's buffers fill up.
#pragma once

#include "TransTestKit.h"

#include "comserver/ClientConnection.h"
#include "comserver/DispatchTable.h"
#include "comserver/FrameDecoder.h"
#include "comserver/Message.h"
#include "comserver/TcpSocket.h"
#include "foundation/core/Variant.h"
#include "transserver/TransIdentity.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace nv::test {

class TransClient
{
public:
    struct Received
    {
        QString event;
        QByteArray bytes;
        bool freshValues = false; // OptionalParams, ReturnData and ErrorCode arrived Empty
        std::chrono::steady_clock::time_point at{};
    };
    struct Answer
    {
        nv::com::HRESULT hr = 0;
        QString returnData;
        int errorCode = -1;
        QString error;
    };
    using Handler = std::function<void(TransClient& self, const Received& notice)>;

    explicit TransClient(QByteArray user, QByteArray ip = "127.0.0.1")
        : m_user(std::move(user)), m_ip(std::move(ip))
    {
        m_thread.start();
        m_context = new QObject();
        m_context->moveToThread(&m_thread);
    }
    ~TransClient()
    {
        run([this] { m_connection.reset(); });
        QMetaObject::invokeMethod(
            m_context, [c = m_context] { delete c; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    TransClient(const TransClient&) = delete;
    TransClient& operator=(const TransClient&) = delete;

    const QByteArray& user() const { return m_user; }
    QByteArray header() const { return headerBytes(m_user, m_ip); }

    void connect(std::uint16_t port)
    {
        run([&] {
            m_connection = std::make_unique<nv::com::ClientConnection>();
            m_connection->connect("127.0.0.1", port, nv::trans::kClsid, nv::trans::kProgId);
            m_callback = m_connection->registerCallback(std::make_shared<Callback>(*this), "Till.Callback");
        });
    }
    // Closes the connection without logout.
    void drop()
    {
        run([&] { m_connection.reset(); });
    }

    Answer call(const QString& name, const QVariant& params = {}, const QVariant& optional = {},
                const QByteArray& header = {})
    {
        Answer answer;
        run([&] {
            answer = answerOf(m_connection->call("Call", {name, header.isEmpty() ? this->header() : header,
                                                          params, optional, QVariant(), QVariant()}));
        });
        return answer;
    }
    Answer fireevent(bool isServer = false) { return call("fireevent", isServer, callbackObject()); }
    // The reference to pass as fireevent's OptionalParams.
    QVariant callbackObject() const { return QVariant::fromValue(m_callback); }
    // Creates another object of the class on the same connection; its id for callOn().
    std::uint64_t createObject()
    {
        std::uint64_t id = 0;
        run([&] {
            const nv::com::CallResult r =
                m_connection->channel()->create(nv::trans::kClsid, nv::trans::kProgId);
            id = r.result.value<nv::ObjectRef>().id;
        });
        return id;
    }
    // Call on the object `object` of this connection; the callback object is this client's own.
    Answer callOn(std::uint64_t object, const QString& name, const QVariant& params = {})
    {
        Answer answer;
        run([&] {
            answer = answerOf(m_connection->channel()->call(
                object, "Call", {name, header(), params, callbackObject(), QVariant(), QVariant()}));
        });
        return answer;
    }

    void setHandler(Handler handler)
    {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    // Makes the client's thread busy for `ms`: it answers nothing meanwhile.
    void stall(int ms)
    {
        QMetaObject::invokeMethod(
            m_context, [ms] { QThread::msleep(static_cast<unsigned long>(ms)); }, Qt::QueuedConnection);
    }
    std::vector<Received> received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    QStringList events() const
    {
        QStringList list;
        for (const Received& r : received())
            list << r.event;
        return list;
    }
    // Waits until `count` notices arrived.
    bool waitFor(std::size_t count, int timeoutMs) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_received.size() >= count; });
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_received.clear();
    }

    // Runs fn on the client's thread (directly when already there) and waits for it.
    void run(const std::function<void()>& fn)
    {
        if (QThread::currentThread() == &m_thread) {
            fn();
            return;
        }
        QMetaObject::invokeMethod(m_context, fn, Qt::BlockingQueuedConnection);
    }

private:
    static Answer answerOf(const nv::com::CallResult& r)
    {
        return {r.hresult, r.outArgs.value(4).toString(),
                r.outArgs.value(5).isValid() ? r.outArgs.value(5).toInt() : -1, r.error.description};
    }

    class Callback : public nv::com::DispatchObject
    {
    public:
        explicit Callback(TransClient& owner) : m_owner(owner) {}
        const nv::com::DispatchTable& dispatchTable() const override
        {
            using nv::com::ParamKind;
            using nv::com::VarType;
            static const nv::com::DispatchTable table = [] {
                nv::com::DispatchTable t(nv::trans::kEventInterfaceName, nv::trans::kEventIid);
                t.addMethod<Callback>("OnCalled", nv::trans::kOnCalledDispId,
                                      {{"FunctonName", VarType::Variant, ParamKind::In},
                                       {"Params", VarType::Variant, ParamKind::InOut},
                                       {"OptionalParams", VarType::Variant, ParamKind::InOut},
                                       {"ReturnData", VarType::Variant, ParamKind::Out},
                                       {"ErrorCode", VarType::Variant, ParamKind::Out}},
                                      [](Callback& self, QVariantList& a, nv::com::CallContext&) {
                                          Received notice{a[0].toString(), a[1].toByteArray(),
                                                          !a[2].isValid() && !a[3].isValid() &&
                                                              !a[4].isValid(),
                                                          std::chrono::steady_clock::now()};
                                          // Written back on purpose: no other client may see these.
                                          a[2] = QStringLiteral("dirty");
                                          a[3] = QStringLiteral("dirty");
                                          a[4] = 99;
                                          self.m_owner.record(notice);
                                          return QVariant();
                                      });
                return t;
            }();
            return table;
        }

    private:
        TransClient& m_owner;
    };

    void record(const Received& notice)
    {
        Handler handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_handler;
        }
        if (handler)
            handler(*this, notice);
        std::lock_guard lock(m_mutex);
        m_received.push_back(notice);
        m_changed.notify_all();
    }

    QByteArray m_user;
    QByteArray m_ip;
    QThread m_thread;
    QObject* m_context = nullptr;
    std::unique_ptr<nv::com::ClientConnection> m_connection;
    nv::ObjectRef m_callback;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Received> m_received;
    Handler m_handler;
};

// Registers `user` with a callback object, then never reads again.
class SilentPeer
{
public:
    SilentPeer(std::uint16_t port, const QByteArray& user)
    {
        QString error;
        m_socket = nv::com::TcpSocket::connectTo("127.0.0.1", port, 5000, &error);
        if (!m_socket.isValid())
            throw std::runtime_error(error.toStdString());
        send(nv::com::Message::create(1, nv::trans::kClsid, nv::trans::kProgId));
        const nv::com::Message created = receive();
        const quint64 object = created.reply.result.value<nv::ObjectRef>().id;
        send(nv::com::Message::call(2, object, "Call",
                                    {"fireevent", headerBytes(user), false,
                                     QVariant::fromValue(nv::ObjectRef{7}), QVariant(), QVariant()}));
        const nv::com::Message answer = receive();
        if (answer.reply.outArgs.value(5).toInt() != 0)
            throw std::runtime_error("the silent peer could not register");
    }

private:
    void send(const nv::com::Message& m)
    {
        const QByteArray payload = m.encode();
        m_socket.sendAll(nv::com::FrameDecoder::frame(payload), 5000);
    }
    nv::com::Message receive()
    {
        QByteArray payload;
        char buffer[4096];
        for (;;) {
            if (m_decoder.next(payload) == nv::com::FrameDecoder::Status::Frame) {
                nv::com::Message m = nv::com::Message::decode(payload);
                if (m.kind == nv::com::Message::Kind::Reply)
                    return m;
                continue; // notices to us go unanswered
            }
            const qsizetype n = m_socket.receive(buffer, sizeof buffer, 5000);
            if (n <= 0)
                throw std::runtime_error("the server did not answer the silent peer");
            m_decoder.append(buffer, n);
        }
    }

    nv::com::TcpSocket m_socket;
    nv::com::FrameDecoder m_decoder;
};

} // namespace nv::test
