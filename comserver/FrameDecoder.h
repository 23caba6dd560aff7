// Framing of the wire protocol: every message is a 4-byte little-endian length followed by that many
// bytes (one MessagePack value). The decoder takes bytes as they arrive from a stream and hands out
// whole frames; a length above the cap is a protocol violation after which the connection is closed,
// so nothing is ever allocated for it. A zero length is also refused: no message is empty.
//
// Time and memory of unfinished frames. The decoder notes when the first byte of the frame it waits for
// arrived (frameStartedAt()), so that its reader can close a connection whose frame is not complete
// within the frame time limit, however slowly the rest trickles in. With a FrameBudget, a large frame
// is charged there with the bytes of it that have arrived, as they arrive (FrameBudget.h); its buffer
// grows with them, never past the frame's size, and the charge is given back when the frame is taken.
//
// The cap can change between frames: a peer that has not been admitted yet (no object created for it)
// sends small frames only, BeforeAdmissionBytes at most, so it cannot spend the budget at all.
#pragma once

#include "comserver/FrameBudget.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <functional>

namespace nv::com {

class FrameDecoder
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t DefaultMaxFrameBytes = 64u * 1024u * 1024u;
    static constexpr int HeaderBytes = 4;
    // The largest frame taken before admission: a Create is about 100 bytes, NvSocket's Relay message
    // carries a path of at most 4096 bytes.
    static constexpr std::uint32_t BeforeAdmissionBytes = 8u * 1024u;

    enum class Status
    {
        NeedMore,
        Frame,
        Oversized,
        Empty,
        OverBudget, // a large frame the budget had no room for, or its connection dropped to make room
        AboveShare, // a frame longer than a connection's share of the budget
        Discarded   // discard() was called
    };

    explicit FrameDecoder(std::uint32_t maxFrameBytes = DefaultMaxFrameBytes, FrameBudget* budget = nullptr);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    void append(const char* data, qsizetype size);
    void append(const QByteArray& bytes) { append(bytes.constData(), bytes.size()); }

    // Takes the next whole frame's payload out of the buffer. After Oversized, Empty, OverBudget or
    // AboveShare the decoder stays in that state: the stream cannot be resynchronised.
    Status next(QByteArray& payload);
    // The cap for the frames whose headers are looked at from now on.
    void setMaxFrameBytes(std::uint32_t bytes) { m_maxFrameBytes = bytes; }
    // Called when the budget drops this connection to make room for another's frame (FrameBudget.h);
    // set before the first append.
    void setDroppedHandler(std::function<void()> handler) { m_holder.onDropped = std::move(handler); }
    // Lets go of what is buffered, and of the budget's room, once the connection is closed: its owner
    // may live on a while. Nothing more is taken.
    void discard() { fail(Status::Discarded); }

    // True while part of a frame has arrived and the rest has not (the peer owes bytes).
    bool midFrame() const { return m_buffer.size() > m_offset; }
    // While midFrame(): when the append that brought the frame's first byte happened. The caller takes
    // the frames out after every append (next() until NeedMore), so bytes left behind a frame taken
    // came with the latest append.
    Clock::time_point frameStartedAt() const { return m_frameStartedAt; }
    // The reader stopped reading for `paused` of its own accord (its queue was full): the bytes not
    // taken yet get that time back, since the wait was not the peer's.
    void creditPause(Clock::duration paused)
    {
        m_frameStartedAt += paused;
        m_lastAppend += paused;
    }
    // The length announced by the pending frame header, 0 when no header is complete.
    std::uint32_t announcedLength() const;
    std::uint32_t maxFrameBytes() const { return m_maxFrameBytes; }
    // The bytes received and not yet taken as frames (frames not asked for yet, a part of one), for
    // whoever takes the stream over from here.
    QByteArray buffered() const { return m_buffer.mid(m_offset); }

    static QByteArray header(std::uint32_t payloadSize);
    static QByteArray frame(const QByteArray& payload);

private:
    void fail(Status status);
    void releaseCharge();

    std::uint32_t m_maxFrameBytes;
    FrameBudget* m_budget;
    FrameBudget::Holder m_holder;
    qint64 m_charged = 0; // the pending frame's bytes charged to the budget
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    Status m_failed = Status::NeedMore;
    Clock::time_point m_frameStartedAt;
    Clock::time_point m_lastAppend;
};

} // namespace nv::com
