// One connection of the call layer, either end: framed messages over a TCP socket, calls in both
// directions, and the objects this side has handed to the peer. Channel is what the rest of the tree
// uses; each of its parts keeps its own invariants, written down where they are kept.
//
// Threads. One thread at a time reads the socket (it holds the reading role); replies go to the thread
// that waits for them, requests (Create, Call) run on the channel's home thread, one at a time. Who
// reads depends on the read mode (ReadMode; docs/protocol.md, "Who reads a connection"): the channel's
// own reader thread (the pump), the home thread itself (a server: a request it reads runs at once,
// with no hand-off), or a caller waiting for its reply (a client: no hand-off either).
// Invariants, and who keeps them:
//   (1) a thread waiting for answers runs the requests of its home connections meanwhile, nested at
//       most MaxNestedRequests deep, and sleeps until what it waits for wakes it (ChannelWait.h,
//       RequestRunner.h);
//   (2) many calls can be sent first and awaited together until one deadline (post() and
//       waitUntil(), used by CallBatch; PendingReplies.h);
//   (3) sending never waits for the peer: what the socket cannot take waits in the outbox, within a
//       budget per peer and one for the process, which the peers that hold the most pay for (Outbox.h);
//   (3a) a peer's requests wait in a queue of bounded length and bytes; when it is full the reader
//       stops reading, or drops a peer that floods while an answer is awaited (RequestQueue.h, route());
//   (4) when the home thread is idle (not waiting in a call), the incoming notifier (set by the owner)
//       tells it that requests are queued (route(), notifyIfQueued());
//   (5) the locks below are taken in their order;
//   (6) the reading role changes hands only while its holder is not inside a read, and someone reads
//       whenever an answer is awaited (ReadingRole.h; the reading itself: FrameReader.h).
//
// Locks, in the order they may be taken (written down here only):
//   1. an outbox's lock (Outbox.h): the socket's writing side and what waits to be sent;
//   2. the channel's lock (m_mutex): whether it is closed, and the state of the parts guarded by it:
//      ReadingRole, RequestQueue, PendingReplies and ExportedObjects.
//   m_notifierMutex and a ThreadWake's lock are never held together with the channel's lock; the
//   process's list of outboxes and LongCallWatch's list are held with no other lock; no lock of a
//   channel is held while it closes another (3).
//
// Outside input. Every frame is checked before it is routed, and a peer that breaks the protocol is
// disconnected: waiting calls fail with RPC_E_DISCONNECTED, nothing is thrown (FrameReader.h).
#pragma once

#include "comserver/CallResult.h"
#include "comserver/DispatchObject.h"
#include "comserver/ExportedObjects.h"
#include "comserver/FrameBudget.h"
#include "comserver/FrameDecoder.h"
#include "comserver/FrameReader.h"
#include "comserver/Message.h"
#include "comserver/Outbox.h"
#include "comserver/PendingReplies.h"
#include "comserver/ReadingRole.h"
#include "comserver/RequestQueue.h"
#include "comserver/RequestRunner.h"
#include "comserver/TcpSocket.h"
#include "comserver/ThreadWake.h"
#include "comserver/ValueCodec.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace nv::com {

class Channel : public std::enable_shared_from_this<Channel>
{
    // Its parts, each keeping the invariants it names.
    friend class ChannelWait;
    friend class FrameReader;
    friend class Outbox;
    friend class ReadingRole;
    friend class RequestRunner;

public:
    struct Options
    {
        std::uint32_t maxFrameBytes = FrameDecoder::DefaultMaxFrameBytes;
        int frameTimeoutMs = 30000;               // a frame must be complete this long after its first byte
        int sendTimeoutMs = 60000;                // a peer that takes no bytes for this long is dropped
        qint64 maxOutboxBytes = 64 * 1024 * 1024; // bytes waiting for a slow peer; more drops it
        int maxQueuedRequests = 1024;             // requests sent ahead of their answers (3a)
        qint64 maxQueuedBytes = 64 * 1024 * 1024; // and their bytes (3a)
        // Bytes waiting to be sent to all peers of the process together (3).
        qint64 maxUnsentBytesTotal = 256 * 1024 * 1024;
        ValueCodec::Limits limits;
        FrameBudget* frameBudget = nullptr; // large unfinished frames are charged here; none: no bound
        // Server side: the largest frame taken while the peer has no object of ours and no Create of
        // its own is running (FrameDecoder::BeforeAdmissionBytes); 0: maxFrameBytes from the start.
        std::uint32_t maxFrameBytesBeforeObject = 0;
    };

    // Which threads read the connection (ReadingRole.h).
    using ReadMode = com::ReadMode;

    // Why a channel closed, for an owner that counts the peers it drops by reason.
    enum class CloseCause
    {
        Open,            // not closed
        PeerClosed,      // the peer closed, or the connection failed
        FrameTooLarge,   // a frame above maxFrameBytes
        FrameUnfinished, // a frame not complete within frameTimeoutMs of its first byte
        FrameOverBudget, // a large frame the frame budget had no room for, or dropped to make room there
        BadFrame,        // an empty frame or a malformed message
        Flood,           // more requests ahead of their answers than the queue holds (3a)
        SlowReader,      // the peer took too little of what it was sent
        OverBudget,      // what waited for the peer would take the process above maxUnsentBytesTotal
        Local            // closed by this side (stopping, released) or by a failure of its own
    };

    // Answer a Create, and NvSocket's Relay question, from the peer (server side; RequestRunner.h).
    using CreateHandler = RequestRunner::CreateHandler;
    using RelayHandler = RequestRunner::RelayHandler;

    // Requests a thread runs nested inside its waits, at most (1).
    static constexpr int MaxNestedRequests = RequestRunner::MaxNestedRequests;
    // How long a waiter blocked in the read of its answer goes without looking at anything else (6).
    static constexpr int AnswerTickMs = 20;

    static std::shared_ptr<Channel> make(TcpSocket socket, const Options& options);
    // Bytes waiting to be sent to all peers of the process (3; Outbox.h).
    static qint64 unsentBytes();
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Set before start(). The home thread is the one that runs the peer's requests; by default the
    // thread that made the channel.
    void setCreateHandler(CreateHandler handler);
    void setRelayHandler(RelayHandler handler);
    void setHomeThread(std::thread::id thread);
    void setReadMode(ReadMode mode);
    // Called on the reader thread when a request is queued while the home thread is not waiting in a
    // call, and once when the channel closes; may be changed at any time (empty: nobody is told). It
    // runs under a lock and must not block: once this setter returns, the previous one is not called.
    void setIncomingNotifier(std::function<void()> notifier);
    // Called once, on whichever thread notices, when the channel closes.
    void setClosedHandler(std::function<void()> handler);

    // Bytes the peer sent before this channel had the socket (read by whoever handed the socket
    // over): they are read first, as if they had just arrived. Set before start().
    void prime(const QByteArray& bytes);

    void start();

    // Requests to the peer, from any thread. Never throw: failures come back as the result code.
    // timeoutMs -1 waits as long as the connection lives.
    CallResult call(std::uint64_t object, const QVariant& method, const QVariantList& args,
                    int timeoutMs = -1);
    CallResult create(const QString& clsid, const QString& progid, int timeoutMs = -1);

    // A call sent without waiting for its answer (2): its id, or 0 when it could not be sent (then
    // *failure says why). Collect the answer with takeReply() inside waitUntil(); abandon() a call
    // whose answer is no longer wanted.
    std::uint32_t post(std::uint64_t object, const QVariant& method, const QVariantList& args,
                       CallResult* failure);
    // True when the call has its outcome: the reply, or RPC_E_DISCONNECTED once the channel closed.
    bool takeReply(std::uint32_t id, CallResult* result);
    void abandon(std::uint32_t id);
    // Replies the peer has sent so far, also those nobody waited for any more (abandoned, or late
    // after their call timed out): every one shows the peer answers again.
    std::uint64_t repliesReceived() const { return m_pendings.received(); }

    // Waits until done() is true or timeoutMs (-1: no limit) has passed, running meanwhile the requests
    // of every connection whose home thread is the calling one (1). done() is called on this thread
    // whenever something may have changed. Returns done()'s last answer. `answering`: a connection
    // whose peer's answer is awaited; while its home thread idles, the waiting thread reads it (6).
    static bool waitUntil(const std::function<bool()>& done, int timeoutMs, Channel* answering = nullptr);

    // Called by code about to wait for something other than the socket (a pooled instance) inside a
    // request: when the calling thread is a home thread running a request it read itself, the reader
    // thread takes over the reading, so the connection's replies and requests keep coming (6).
    static void beforeBlocking();
    // The same, from another thread, when the home thread's current request has run for `ms` or more.
    void handToPumpIfRunningLonger(int ms);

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
    // Runs one queued request, if any; true when it ran one.
    bool runOneIncoming();
    // Calls the incoming notifier when requests are queued (4).
    void notifyIfQueued();

    void close(const QString& reason);
    bool isOpen() const;
    // isOpen(), after reading what already arrived when nobody reads the connection (CallerReads),
    // so a close by the peer is noticed on an idle connection too.
    bool pollOpen();
    QString closeReason() const;
    CloseCause closeCause() const;
    // The peer's address, for messages.
    const QString& peer() const { return m_peer; }

private:
    Channel(TcpSocket socket, const Options& options);
    // Some thread waits for an answer of this peer.
    bool awaitsReply() const;
    // A waiting thread's turn on one of its home connections: runs the next request it may run (1).
    bool runOneWhileWaiting();
    std::uint32_t postCall(std::uint64_t object, const QVariant& method, const QVariantList& args, bool reads,
                           CallResult* failure);
    // A frame read from the peer: a reply to its waiter, a request run at once (HomeReads) or queued.
    void route(Message message, qsizetype bytes);
    CallResult waitForReply(std::uint32_t id, int timeoutMs, const QString& what);
    bool send(const Message& message, QString* error);
    void wakeAll();
    void closeFor(CloseCause cause, const QString& reason);

    TcpSocket m_socket;
    Options m_options;
    QString m_peer;
    std::thread::id m_homeThread;
    std::thread m_reader; // the pump (ReadingRole::pumpLoop())
    std::shared_ptr<ThreadWake> m_home;

    // The channel's lock: its own state below and its parts' that say "guarded by the channel's lock".
    mutable std::mutex m_mutex;
    bool m_closed = false;
    QString m_closeReason;
    CloseCause m_closeCause = CloseCause::Open;
    ReadingRole m_role;         // (6)
    RequestQueue m_queue;       // (3a)
    PendingReplies m_pendings;  // (2)
    ExportedObjects m_exported; // and the peer's admission
    // Used only by the holder of the reading role.
    FrameReader m_frames;
    RequestRunner m_requests; // (1)

    std::mutex m_notifierMutex;
    std::function<void()> m_notifier;
    std::function<void()> m_closedHandler;

    Outbox m_outbox; // (3), with a lock of its own
};

} // namespace nv::com
