// Who reads a channel's socket, and how that role changes hands between threads (Channel.h (6);
// docs/protocol.md, "Who reads a connection"). One thread at a time holds the reading role: the
// channel's own reader thread (the pump), the home thread, or a thread waiting for an answer.
//
// Invariant (6): the role changes hands only while its holder is not inside a read: the holder gives
// it up itself, or (a home thread running a request it read) it is taken from the holder for the
// pump. Only the holder touches the frame decoder (FrameReader). Whenever some thread waits for a
// reply on the channel, or the home thread waits inside a request (beforeBlocking()), someone reads:
// the socket is never left unread while an answer is awaited. On a server connection the thread that
// holds the role sleeps on the socket itself (ThreadWake::watch): the home thread while idle, and
// while it waits inside a request it read, reads on (a request read then waits its turn in the queue)
// instead of handing the role to the pump; a thread that waits for the answer of another server
// connection takes that connection's role from its idle home thread (without waking it) and gives it
// back when the wait ends. So a call answered through another connection costs two wake-ups, as a
// bare relay does. While that answer is all the thread waits for (nothing half read elsewhere, no
// call awaited on its home connections), it blocks in that connection's read itself, bounded by
// Channel::AnswerTickMs, instead of a sleep and a read (ChannelWait); what else comes up meanwhile is
// looked at after at most that tick. The pump still takes over from a home thread that blocks on
// anything else (beforeBlocking()) or runs long (LongCallWatch).
//
// Guarded by the channel's lock: the methods named ...Locked are called with it held, the others take
// it themselves.
#pragma once

#include "comserver/ThreadWake.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>

namespace nv::com {

class Channel;

// Which threads read a connection.
enum class ReadMode
{
    // The channel's reader thread reads all the time; requests are handed to the home thread.
    Pump,
    // Server: the home thread reads while it is idle and runs a request it reads at once. While it
    // runs one that waits (a callback into the peer, a pooled instance; beforeBlocking()), or when
    // another thread calls the peer meanwhile, the reader thread reads in its place.
    HomeReads,
    // Client: a caller waiting for its reply reads it itself when nobody else reads; an idle
    // connection is read by nobody (Channel::pollOpen() notices a close). Once an object is exported
    // for the peer to call back, the reader thread reads all the time, as in Pump.
    CallerReads
};

class ReadingRole
{
public:
    explicit ReadingRole(Channel& channel) : m_channel(channel) {}
    ReadingRole(const ReadingRole&) = delete;
    ReadingRole& operator=(const ReadingRole&) = delete;

    // Set before the channel starts.
    void setMode(ReadMode mode) { m_mode = mode; }
    ReadMode mode() const { return m_mode; }

    // The channel starts: in Pump mode the reader thread holds the role from the start.
    void startLocked();
    // The reader thread's life: it reads while it holds the role, until the channel closes.
    void pumpLoop();
    // The channel closed: the socket is watched no more (the end is told by a wake-up, and a watched
    // shut-down socket would wake for ever), and the reader thread ends.
    void closedLocked();

    bool holdsLocked() const;
    // A thread other than the pump holds the role and it is the calling one.
    bool threadHoldsLocked() const { return m_holder == Holder::Thread && holdsLocked(); }
    // The same, on an open channel.
    bool threadHolds() const;
    // threadHolds(), and the socket is not watched by a sleep: the holder reads it where it waits.
    bool threadHoldsUnwatched() const;
    bool pumpHoldsLocked() const { return m_holder == Holder::Pump; }
    // HomeReads: the home thread is inside a request (the pump does not yield to it meanwhile).
    bool homeBusyLocked() const { return m_homeBusy > 0; }
    // What the pump waits on, for the role or for room in the queue (3a).
    std::condition_variable& pumpWakeup() { return m_pumpCv; }
    // Frames may be held back for room in the queue (3a): by the pump, or by a home thread that reads
    // on while it runs a request.
    bool mayHoldBackLocked() const;

    // Called by code about to wait for something other than the socket inside a request: when the
    // calling thread is a home thread running a request it read itself, the pump takes over.
    static void beforeBlocking();
    // The channel whose role this thread holds while it runs a request it read (HomeReads), if any.
    static Channel* runningHere();
    // From another thread, when the home thread's current request has run for `ms` or more.
    void handToPumpIfRunningLonger(int ms);
    // A home thread reading on while the queue is full and no answer is awaited hands to the pump,
    // which holds the reading back until there is room (3a).
    void handToPumpIfQueueFull();

    // The running holder reads on while it waits: false when it cannot (the queue is full: the pump
    // takes over then, and holds the reading back until there is room (3a)).
    bool startReadingInWait();
    void endReadingInWait();
    // Takes the role from an idle home thread; giveBackToHome() returns it.
    bool takeFromIdleHome();
    void giveBackToHome();

    // CallerReads: a caller takes the role when nobody holds it, and passes it on to the next caller
    // that waits (or the pump, for a waiter that does not read) when it is done.
    bool take();
    void release();

    // A call of ours was posted: someone must read its answer. `reads`: its caller reads it itself.
    void callPostedLocked(bool reads);
    // CallerReads with exported objects: the peer may call back at any time, the pump reads for good.
    void pinPumpLocked();

    // HomeReads: the home thread's idle wait for a request, reading the socket itself (up to
    // timeoutMs, -1: no limit); true when it ran one or the time passed on an open channel.
    bool serveHome(int timeoutMs);

    // Marks, for its scope, the home thread running a request: a wait inside it hands the reading to
    // the pump, and the pump does not yield to it meanwhile.
    class Running
    {
    public:
        explicit Running(ReadingRole& role);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        ReadingRole& m_role;
        Channel* m_outer;
        bool m_holding = false;
        bool m_wasRunning = false;
    };

private:
    enum class Holder
    {
        None,
        Pump,
        Thread
    };

    // The pump, after a read: gives the role to whoever should hold it now; true when it did.
    bool pumpYields();
    void handToPumpLocked();
    void handToPumpIfRunning();
    // The socket watched by the sleep of the role's holder (ThreadWake.h (4)); HomeReads only.
    void watchLocked(const std::shared_ptr<ThreadWake>& by);
    void unwatchLocked();

    Channel& m_channel;
    ReadMode m_mode = ReadMode::Pump;
    Holder m_holder = Holder::None;
    std::thread::id m_holderThread;
    bool m_holderRunning = false; // the holder is the home thread, running a request it read
    bool m_homeWantsRole = false; // HomeReads: the idle home thread waits for the pump to yield
    int m_homeBusy = 0;           // HomeReads: requests the home thread is running (nested)
    std::atomic<std::int64_t> m_runningSince{0}; // clock ticks; 0 while no request runs as read
    bool m_homeIdle = false; // HomeReads: the home thread sleeps in serveHome(); its role may be taken
    int m_holderPolls = 0;   // HomeReads: the running holder reads the socket while it waits
    // HomeReads: this side has called the peer; from then on the idle home thread sleeps on the
    // socket where a waiting thread can take the reading from it, else it blocks in a read.
    bool m_peerCalled = false;
    std::shared_ptr<ThreadWake> m_watchedBy; // whose sleep watches the socket
    bool m_pinPump = false;                  // CallerReads with exported objects: the pump reads for good
    std::condition_variable m_pumpCv;        // the pump waits for the role, or for room in the queue (3a)
};

} // namespace nv::com
