// One connection of the call layer, either end: framed messages over a TCP socket, calls in both
// directions, and the objects this side has handed to the peer.
//
// Threads. One thread at a time reads the socket (it holds the reading role); replies go to the thread
// that waits for them, requests (Create, Call) run on the channel's home thread, one at a time. Who
// reads depends on the read mode (see ReadMode and docs/protocol.md, "Who reads a connection"):
// the channel's own reader thread (the pump), the home thread itself (a server: a request it reads
// runs at once, with no hand-off), or a caller waiting for its reply (a client: no hand-off either).
// Invariants:
//   (1) a thread that waits for answers (call(), create(), a CallBatch) may be any thread; while it
//       waits it keeps running requests that arrive on the connections whose home thread it is,
//       whichever connection it waits on, so a peer that calls back while we wait is answered instead
//       of deadlocking. Which ones: on a server connection (HomeReads) only the Calls made from inside
//       a Call of ours still awaited on that connection (their `within` names it: a client's callback
//       calling the server back while it answers); the client's other requests wait their turn, so a
//       connection's requests are answered in the order they arrived. Elsewhere (a client: the server
//       calls it back at any time) every request, in order. A thread runs at most MaxNestedRequests
//       requests nested inside its waits; one more is answered at once with RPC_E_CALL_REJECTED. It
//       sleeps on its ThreadWake and is woken by what it waits for: no polling (ThreadWake.h);
//   (2) many calls can be sent first and awaited together until one deadline (post() and
//       waitUntil(), used by CallBatch): a peer that answers late delays no other peer's call;
//   (3) sending never waits for the peer: a frame the socket cannot take at once waits in the
//       channel's outbox, which a writer thread of its own empties in order. A peer that takes no bytes
//       for sendTimeoutMs, or for which more than maxOutboxBytes wait (the outbox and the bytes being
//       written), is dropped. When a frame would take the bytes waiting for all peers of the process
//       above maxUnsentBytesTotal, the peers for which more waits than would for this one are dropped,
//       the one with the most first, until it fits; only when no peer has more is this one dropped.
//       So peers that read slowly pay for the budget they hold, and an answer to another peer is sent;
//   (3a) a peer's requests wait in a queue of at most maxQueuedRequests requests; none is added once
//       they add up to maxQueuedBytes. When it is full and no reply is awaited on the connection, the
//       reader stops reading until the home thread has taken one (the peer's sending slows down,
//       nothing is lost); while a reply is awaited the reader must read on, and a peer that sends
//       more than the queue holds ahead of their answers then is dropped;
//   (4) when the home thread is idle (not waiting in a call), the incoming notifier (set by the owner)
//       tells it that requests are queued;
//   (5) lock order: m_writeMutex before m_mutex; m_notifierMutex and a ThreadWake's lock are never
//       held together with m_mutex; no lock of a channel is held while it closes another (3);
//   (6) the reading role changes hands only while its holder is not inside receive(): the holder
//       gives it up itself, or (a home thread running a request it read) it is taken from the holder
//       for the pump. Only the holder touches the frame decoder. Whenever some thread waits for a
//       reply on the channel, or the home thread waits inside a request (beforeBlocking()), someone
//       reads: the socket is never left unread while an answer is awaited. On a server connection
//       the thread that holds the role sleeps on the socket itself (ThreadWake::watch): the home
//       thread while idle, and while it waits inside a request it read, reads on (a request read then
//       waits its turn in the queue) instead of handing the role to the pump; a thread that waits for
//       the answer of another server connection takes that connection's role from its idle home
//       thread (without waking it) and gives it back when the wait ends. So a call answered through
//       another connection costs two wake-ups, as a bare relay does. While that answer is all the
//       thread waits for (nothing half read elsewhere, no call awaited on its home connections), it
//       blocks in that connection's read itself, bounded by AnswerTickMs, instead of a sleep and a
//       read; what else comes up meanwhile (a call awaited on a home connection, from another
//       thread) is looked at after at most that tick. The pump still takes over from a
//       home thread that blocks on anything else (beforeBlocking()) or runs long (LongCallWatch).
//
// Outside input. Every frame is checked by FrameDecoder (length cap) and Message::decode (types,
// bounds); a peer that breaks the protocol, or does not complete a frame within frameTimeoutMs of its
// first byte, is disconnected: waiting calls fail with RPC_E_DISCONNECTED, nothing is thrown. With a
// frameBudget, large unfinished frames are charged there with the bytes that arrived; a peer dropped by
// the budget to make room for another's frame, or whose own frame finds no room, is disconnected too
// (FrameBudget.h). With maxFrameBytesBeforeObject, a peer for which no object was created (and whose
// Create is not running) is held to frames of that size: it cannot spend the budget.
#pragma once

#include "comserver/CallResult.h"
#include "comserver/DispatchObject.h"
#include "comserver/FrameBudget.h"
#include "comserver/FrameDecoder.h"
#include "comserver/Message.h"
#include "comserver/TcpSocket.h"
#include "comserver/ThreadWake.h"
#include "comserver/ValueCodec.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace nv::com {

class Channel : public std::enable_shared_from_this<Channel>
{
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

    enum class ReadMode
    {
        // The channel's reader thread reads all the time; requests are handed to the home thread.
        Pump,
        // Server: the home thread reads while it is idle and runs a request it reads at once. While it
        // runs one that waits (a callback into the peer, a pooled instance; beforeBlocking()), or when
        // another thread calls the peer meanwhile, the reader thread reads in its place.
        HomeReads,
        // Client: a caller waiting for its reply reads it itself when nobody else reads; an idle
        // connection is read by nobody (pollOpen() notices a close). Once an object is exported for
        // the peer to call back, the reader thread reads all the time, as in Pump.
        CallerReads
    };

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

    // Answers a Create from the peer (server side); usually exports the new object and returns its
    // reference as the result.
    using CreateHandler =
        std::function<CallResult(Channel& channel, const QString& clsid, const QString& progid)>;
    // Answers NvSocket's Relay question (server side): succeeds only when this process is the server of
    // the class that the registry names. Without one, the question is answered with a failure.
    using RelayHandler =
        std::function<CallResult(Channel& channel, const QString& clsid, const QString& registry)>;

    // Requests a thread runs nested inside its waits, at most (1).
    static constexpr int MaxNestedRequests = 8;
    // How long a waiter blocked in the read of its answer goes without looking at anything else (6).
    static constexpr int AnswerTickMs = 20;

    static std::shared_ptr<Channel> make(TcpSocket socket, const Options& options);
    // Bytes waiting to be sent to all peers of the process (3).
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
    std::uint64_t repliesReceived() const { return m_repliesReceived.load(); }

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
    struct Exported
    {
        std::shared_ptr<DispatchObject> object;
        QString source;
        std::function<void()> onRelease;
    };

    enum class Holder
    {
        None,
        Pump,
        Thread
    };
    enum class ReadStep
    {
        Progress, // read or routed something
        TimedOut, // nothing within the time given
        Stopped   // closed, or the role went to another thread
    };
    struct Pending
    {
        std::shared_ptr<ThreadWake> wake;
        bool reads = false; // the waiter reads the socket itself when nobody does (CallerReads)
    };

    Channel(TcpSocket socket, const Options& options);
    void readLoop();
    ReadStep readSome(int timeoutMs);
    // Routes the complete frames in the decoder. *heldBack: the reader stopped because the queue is
    // full (3a), possibly with frames left in the decoder.
    bool drainFrames(bool* routed, bool* heldBack);
    // drainFrames() alone, closing on a malformed frame as readSome() does; false once closed or the
    // role is gone.
    bool routeBuffered(bool* routed);
    // A frame that could not be read or decoded: closes the channel, naming the peer and the reason.
    void readFailed(const std::exception& e);
    // When the frame begun in the decoder must be complete.
    ThreadWake::Clock::time_point frameDeadline() const;
    bool holdsRoleLocked() const;
    bool pumpYields();
    void handToPumpIfRunning();
    bool takeReading();
    void releaseReading();
    // waitUntil()'s loop; with a `reader`, the waiter also reads that channel when nobody else does.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs, Channel* reader,
                        Channel* answering);
    class ReadingInWait;
    // The socket watched by the sleep of the role's holder (ThreadWake.h (4)); HomeReads only.
    void watchLocked(const std::shared_ptr<ThreadWake>& by);
    void unwatchLocked();
    void handToPumpLocked();
    // The running holder reads on while it waits (6): false when it cannot (the queue is full: the
    // pump takes over then, and holds the reading back until there is room (3a)).
    bool startReadingInWait();
    void endReadingInWait();
    // Takes the role from an idle home thread (6); giveBackToHome() returns it.
    bool takeFromIdleHome();
    void giveBackToHome();
    // For a thread that reads this channel in its sleep: reads when `ready` names the socket, or the
    // unfinished frame's time is up. Moves *until earlier to that frame's limit.
    // True when it read or routed something.
    bool readIfReady(const std::vector<int>& ready);
    void limitSleep(ThreadWake::Clock::time_point* until, bool* limited);
    // The socket to look at in the sleep of a wait that took the role from the home thread; -1 when
    // it is not ours or is watched already.
    int pollFdInWait() const;
    // A wait for one answer, on a connection whose role it took, may block in the read itself instead
    // of sleeping first (6): true when nothing is half read here, so no frame's time limit needs
    // a look before the answer comes.
    bool canReceiveAnswer() const;
    // That read, ending at the latest after AnswerTickMs so the waiter looks at its other duties.
    ReadStep receiveAnswer();
    // Some thread waits for an answer of this peer.
    bool awaitsReply() const;
    bool serveHome(int timeoutMs);
    // A waiting thread's turn on one of its home connections: runs the next request it may run (1).
    bool runOneWhileWaiting();
    struct Queued
    {
        Message request;
        qsizetype bytes; // its frame's payload
    };
    Message takeIncomingLocked(std::deque<Queued>::iterator position);
    bool queueFullLocked() const;
    bool awaitingReplyLocked() const;
    // The reader thread, after drainFrames() held frames back: waits while the queue is full and no
    // reply is awaited (3a). False once the channel is closed.
    bool waitForRoom();
    // The id of the peer's request this thread is running on this channel, innermost first; 0 if none.
    std::uint32_t runningRequestId() const;
    std::uint32_t postCall(std::uint64_t object, const QVariant& method, const QVariantList& args, bool reads,
                           CallResult* failure);
    void route(Message message, qsizetype bytes);
    void handleRequest(const Message& request);
    void runRequest(const Message& request);
    CallResult runCall(const Message& request);
    CallResult waitForReply(std::uint32_t id, int timeoutMs, const QString& what);
    bool send(const Message& message, QString* error);
    // Closes the channels for which more waits than this one would hold with `frameBytes` more, the
    // one with the most first, until the unsent budget has room for them (3). Holds no lock of ours.
    void makeUnsentRoom(qint64 frameBytes);
    // m_writeMutex held: changes what counts of this channel against the unsent budget.
    void countUnsentLocked(qint64 bytes);
    // m_writeMutex held: lets go of the outbox and of what counts of it.
    void forgetUnsentLocked();
    void flushOutbox();
    void wakeAll();
    void closeFor(CloseCause cause, const QString& reason);
    std::uint32_t nextId();

    TcpSocket m_socket;
    Options m_options;
    QString m_peer;
    CreateHandler m_createHandler;
    RelayHandler m_relayHandler;
    std::thread::id m_homeThread;
    std::thread m_reader;
    std::shared_ptr<ThreadWake> m_home;

    mutable std::mutex m_mutex;
    bool m_closed = false;
    QString m_closeReason;
    CloseCause m_closeCause = CloseCause::Open;
    std::deque<Queued> m_incoming;
    qint64 m_incomingBytes = 0;
    // Calls awaiting their reply, with the wake-up of the thread that waits for each.
    std::unordered_map<std::uint32_t, Pending> m_pending;
    std::unordered_map<std::uint32_t, CallResult> m_replies;
    std::unordered_map<std::uint64_t, Exported> m_exported;
    std::uint64_t m_nextObjectId = 1;
    // Admission (Options::maxFrameBytesBeforeObject): an object was exported, or Creates of the peer's
    // have been read and are not answered yet (frames pipelined behind one keep the full cap).
    bool m_objectExported = false;
    int m_createsPending = 0;

    // The reading role (6), guarded by m_mutex.
    ReadMode m_mode = ReadMode::Pump;
    Holder m_holder = Holder::None;
    std::thread::id m_holderThread;
    bool m_holderRunning = false; // the holder is the home thread, running a request it read
    bool m_homeWantsRole = false; // HomeReads: the idle home thread waits for the pump to yield
    int m_homeBusy = 0;
    std::atomic<std::int64_t> m_runningSince{0}; // clock ticks; 0 while no request runs as read           //
                                                 // HomeReads: requests the home thread is running (nested)
    bool m_homeIdle = false; // HomeReads: the home thread sleeps in serveHome(); its role may be taken (6)
    int m_holderPolls = 0;   // HomeReads: the running holder reads the socket while it waits (6)
    // HomeReads: this side has called the peer; from then on the idle home thread sleeps on the
    // socket where a waiting thread can take the reading from it (6), else it blocks in receive().
    bool m_peerCalled = false;
    std::shared_ptr<ThreadWake> m_watchedBy; // whose sleep watches the socket (6)
    bool m_pinPump = false;                  // CallerReads with exported objects: the pump reads for good
    bool m_pumpPaused = false;               // the pump waits for room in the queue (3a)
    std::condition_variable m_pumpCv;
    // Used only by the holder of the reading role.
    FrameDecoder m_decoder;
    QByteArray m_readBuffer;
    QByteArray m_payload;
    int m_ranInline = 0; // requests the home thread ran as it read them (HomeReads)
    enum class AnswerTick
    {
        Unset,
        Set,
        Refused
    };
    AnswerTick m_answerTick = AnswerTick::Unset; // the socket's receive time limit (receiveAnswer())

    std::mutex m_notifierMutex;
    std::function<void()> m_notifier;
    std::function<void()> m_closedHandler;

    std::mutex m_writeMutex; // guards the socket's writing side and the outbox (3)
    QByteArray m_outbox;
    qint64 m_writing = 0;            // bytes the writer thread took from the outbox and is writing
    qint64 m_unsentCounted = 0;      // of the outbox and m_writing, what counts in unsentBytes() (3)
    std::atomic<qint64> m_unsent{0}; // m_unsentCounted, for other channels' makeUnsentRoom()
    bool m_flushing = false;
    std::thread m_flusher;
    std::atomic<std::uint32_t> m_nextId{1};
    std::atomic<std::uint64_t> m_repliesReceived{0};
};

} // namespace nv::com
