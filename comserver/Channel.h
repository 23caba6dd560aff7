// One connection of the call layer, either end: framed messages over a TCP socket, calls in both
// directions, and the objects this side has handed to the peer.
//
// Threads. A reader thread of the channel's own takes frames off the socket: replies go to the thread
// that waits for them, requests (Create, Call) are queued for the channel's home thread, which runs
// them one at a time (processIncoming, waitAndProcess). A thread that waits for a reply (call(),
// create()) may be any thread; when it is the home thread it keeps running the requests that arrive
// meanwhile, so a peer that calls back while we wait (a callback during a call) is answered instead of
// deadlocking. When the home thread is idle, the incoming notifier (set by the owner) tells it that
// requests are queued.
//
// Outside input. Every frame is checked by FrameDecoder (length cap) and Message::decode (types,
// bounds); a peer that breaks the protocol, or starts a frame and leaves it unfinished for longer than
// frameTimeoutMs, is disconnected: waiting calls fail with RPC_E_DISCONNECTED, nothing is thrown.
#pragma once

#include "comserver/CallResult.h"
#include "comserver/DispatchObject.h"
#include "comserver/FrameDecoder.h"
#include "comserver/Message.h"
#include "comserver/TcpSocket.h"
#include "comserver/ValueCodec.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace nv::com {

class Channel : public std::enable_shared_from_this<Channel>
{
public:
    struct Options
    {
        std::uint32_t maxFrameBytes = FrameDecoder::DefaultMaxFrameBytes;
        int frameTimeoutMs = 30000;   // the rest of a started frame must come within this
        int sendTimeoutMs = 60000;    // a peer that takes no bytes for this long is dropped
        int maxQueuedRequests = 1024; // requests sent ahead of their answers; more drops the peer
        ValueCodec::Limits limits;
    };

    // Answers a Create from the peer (server side); usually exports the new object and returns its
    // reference as the result.
    using CreateHandler =
        std::function<CallResult(Channel& channel, const QString& clsid, const QString& progid)>;

    static std::shared_ptr<Channel> make(TcpSocket socket, const Options& options);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Set before start().
    void setCreateHandler(CreateHandler handler);
    void setHomeThread(std::thread::id thread);
    // Called on the reader thread when a request is queued while the home thread is not waiting in a
    // call, and once when the channel closes; may be changed at any time (empty: nobody is told). It
    // runs under a lock and must not block: once this setter returns, the previous one is not called.
    void setIncomingNotifier(std::function<void()> notifier);
    // Called once, on whichever thread notices, when the channel closes.
    void setClosedHandler(std::function<void()> handler);

    void start();

    // Requests to the peer, from any thread. Never throw: failures come back as the result code.
    // timeoutMs -1 waits as long as the connection lives.
    CallResult call(std::uint64_t object, const QVariant& method, const QVariantList& args,
                    int timeoutMs = -1);
    CallResult create(const QString& clsid, const QString& progid, int timeoutMs = -1);

    // Makes an object of this side callable by the peer; returns its id (never 0). `source` is the
    // program identifier reported in its errors; `onRelease` runs when the channel lets it go.
    std::uint64_t exportObject(std::shared_ptr<DispatchObject> object, const QString& source,
                               std::function<void()> onRelease = {});
    // Lets go of every exported object (their onRelease run here).
    void releaseObjects();
    int exportedObjectCount() const;

    // Home thread: runs every queued request. False once the channel is closed and nothing is queued.
    bool processIncoming();
    // Home thread: waits up to timeoutMs (-1: no limit) for a request and runs it. False once closed.
    bool waitAndProcess(int timeoutMs = -1);

    void close(const QString& reason);
    bool isOpen() const;
    QString closeReason() const;
    // The peer's address, for messages.
    const QString& peer() const { return m_peer; }

private:
    struct Exported
    {
        std::shared_ptr<DispatchObject> object;
        QString source;
        std::function<void()> onRelease;
    };

    Channel(TcpSocket socket, const Options& options);
    void readLoop();
    void route(Message message);
    void handleRequest(const Message& request);
    CallResult runCall(const Message& request);
    CallResult waitForReply(std::uint32_t id, int timeoutMs);
    bool send(const Message& message, QString* error);
    std::uint32_t nextId();

    TcpSocket m_socket;
    Options m_options;
    QString m_peer;
    CreateHandler m_createHandler;
    std::thread::id m_homeThread;
    std::thread m_reader;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    QString m_closeReason;
    int m_homeWaiting = 0;
    std::deque<Message> m_incoming;
    std::set<std::uint32_t> m_pending;
    std::unordered_map<std::uint32_t, CallResult> m_replies;
    std::unordered_map<std::uint64_t, Exported> m_exported;
    std::uint64_t m_nextObjectId = 1;

    std::mutex m_notifierMutex;
    std::function<void()> m_notifier;
    std::function<void()> m_closedHandler;

    std::mutex m_writeMutex;
    std::atomic<std::uint32_t> m_nextId{1};
};

} // namespace nv::com
