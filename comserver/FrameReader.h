// The reading of one channel's socket by whoever holds its reading role (ReadingRole): bytes into the
// frame decoder, whole frames decoded and routed, a frame's time limit kept, and the holding back of
// the peer's requests while the queue is full (Channel.h (3a)).
//
// Outside input: every frame is checked by FrameDecoder (length cap) and Message::decode (types,
// bounds); a peer that breaks the protocol, or does not complete a frame within frameTimeoutMs of its
// first byte, is disconnected, nothing is thrown. With a frame budget, large unfinished frames are
// charged there with the bytes that arrived (FrameBudget.h). Before admission (ExportedObjects) the
// peer is held to frames of maxFrameBytesBeforeObject.
//
// Used only by the holder of the reading role, which is what keeps the decoder and the buffers to
// one thread at a time; the checks of the role and of the queue take the channel's lock.
#pragma once

#include "comserver/FrameDecoder.h"
#include "comserver/ThreadWake.h"

#include <QByteArray>

#include <exception>
#include <vector>

namespace nv::com {

class Channel;

enum class ReadStep
{
    Progress, // read or routed something
    TimedOut, // nothing within the time given
    Stopped   // closed, or the role went to another thread
};

class FrameReader
{
public:
    FrameReader(Channel& channel, std::uint32_t maxFrameBytes, FrameBudget* budget);
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Bytes the peer sent before the channel had the socket: read first, as if they had just arrived.
    void prime(const QByteArray& bytes) { m_decoder.append(bytes); }
    // Called when the frame budget drops this connection to make room for another's frame.
    void setDroppedHandler(std::function<void()> handler) { m_decoder.setDroppedHandler(std::move(handler)); }

    // Routes the frames already read, then reads once (up to timeoutMs, -1: no limit, bounded by the
    // time limit of a frame begun) and routes what came.
    ReadStep readSome(int timeoutMs);
    // The complete frames in the decoder alone, closing on a malformed frame as readSome() does; false
    // once closed or the role is gone.
    bool routeBuffered(bool* routed);
    bool midFrame() const { return m_decoder.midFrame(); }
    // Lets go of what was read, once nobody will read again.
    void discard() { m_decoder.discard(); }

    // For a thread that reads this channel in its sleep: reads when `ready` names the socket, or the
    // unfinished frame's time is up. True when it read or routed something.
    bool readIfReady(const std::vector<int>& ready);
    // Moves *until earlier to the unfinished frame's limit, when the calling thread holds the role.
    void limitSleep(ThreadWake::Clock::time_point* until, bool* limited);
    // A wait for one answer, on a connection whose role it took, may block in the read itself instead
    // of sleeping first: true when nothing is half read here, so no frame's time limit needs a look
    // before the answer comes.
    bool canReceiveAnswer() const;
    // That read, ending at the latest after Channel::AnswerTickMs so the waiter looks at its other
    // duties.
    ReadStep receiveAnswer();

private:
    // Routes the complete frames in the decoder. *heldBack: the reader stopped because the queue is
    // full (3a), possibly with frames left in the decoder.
    bool drainFrames(bool* routed, bool* heldBack);
    // A frame that could not be read or decoded: closes the channel, naming the peer and the reason.
    void readFailed(const std::exception& e);
    // When the frame begun in the decoder must be complete.
    ThreadWake::Clock::time_point frameDeadline() const;
    // The reader thread, after drainFrames() held frames back: waits while the queue is full and no
    // reply is awaited (3a). False once the channel is closed.
    bool waitForRoom();

    enum class AnswerTick
    {
        Unset,
        Set,
        Refused
    };

    Channel& m_channel;
    FrameDecoder m_decoder;
    QByteArray m_readBuffer;
    QByteArray m_payload;
    AnswerTick m_answerTick = AnswerTick::Unset; // the socket's receive time limit (receiveAnswer())
};

} // namespace nv::com
