// What waits to be sent to one peer, and the writer thread that sends it in order (Channel.h (3)).
// Sending never waits for the peer: a frame the socket cannot take at once waits here, and a thread
// of the outbox's own writes it out. A peer that takes no bytes for sendTimeoutMs, or for which more
// than maxOutboxBytes wait (the outbox and the bytes being written), is dropped. The outboxes of the
// process share one budget, maxUnsentBytesTotal: when a frame would take them above it, the peers for
// which more waits than would for this one are dropped, the one with the most first, until it fits;
// only when no peer has more is this one dropped. So peers that read slowly pay for what they hold,
// and an answer to another peer is sent.
//
// The outbox's lock guards the socket's writing side and what waits; it is taken before the
// channel's lock (Channel.h, "Locks"). No lock of an outbox is held while it closes another channel.
#pragma once

#include "comserver/TcpSocket.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

namespace nv::com {

class Channel;

// A worker thread of a channel holds a reference to it until its last step, so it may be the thread
// destroying the channel: that one is let go instead of joined.
void joinUnlessSelf(std::thread& worker);

class Outbox
{
public:
    struct Limits
    {
        int sendTimeoutMs;
        qint64 maxOutboxBytes;
        qint64 maxUnsentBytesTotal;
    };

    // Joins the process's outboxes; `channel` is closed for what this outbox's peer does wrong.
    Outbox(Channel& channel, TcpSocket& socket, const Limits& limits);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Bytes waiting to be sent to all peers of the process.
    static qint64 unsentBytes();

    // Sends a frame, or queues what the socket does not take at once behind what waits already. False
    // (with *error) when the channel is closed or had to be closed for it.
    bool send(const QByteArray& header, const QByteArray& payload, QString* error);
    // Lets go of what waits, once the channel is closed: it no longer counts against the budget.
    void forget();
    // Leaves the process's outboxes: first thing when the channel is destroyed, before anything of it
    // is let go, so that no other channel's makeRoom() picks it.
    void withdraw();
    void joinWriter();

private:
    // Closes the channels for which more waits than this one would hold with `frameBytes` more, the
    // one with the most first, until the budget has room for them. Holds no lock of ours.
    void makeRoom(qint64 frameBytes);
    // m_mutex held: changes what counts of this outbox against the budget.
    void countLocked(qint64 bytes);
    // m_mutex held: lets go of the outbox and of what counts of it.
    void forgetLocked();
    void flush();

    Channel& m_channel;
    TcpSocket& m_socket;
    Limits m_limits;

    std::mutex m_mutex;
    QByteArray m_outbox;
    qint64 m_writing = 0;            // bytes the writer took from the outbox and is writing
    qint64 m_unsentCounted = 0;      // of the outbox and m_writing, what counts in unsentBytes()
    std::atomic<qint64> m_unsent{0}; // m_unsentCounted, for other outboxes' makeRoom()
    bool m_flushing = false;
    std::thread m_flusher;
};

} // namespace nv::com
