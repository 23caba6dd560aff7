// Framing of the wire protocol: every message is a 4-byte little-endian length followed by that many
// bytes (one MessagePack value). The decoder takes bytes as they arrive from a stream and hands out
// whole frames; a length above the cap is a protocol violation after which the connection is closed,
// so nothing is ever allocated for it. A zero length is also refused: no message is empty.
#pragma once

#include <QByteArray>

#include <cstdint>

namespace nv::com {

class FrameDecoder
{
public:
    static constexpr std::uint32_t DefaultMaxFrameBytes = 64u * 1024u * 1024u;
    static constexpr int HeaderBytes = 4;

    enum class Status
    {
        NeedMore,
        Frame,
        Oversized,
        Empty
    };

    explicit FrameDecoder(std::uint32_t maxFrameBytes = DefaultMaxFrameBytes);

    void append(const char* data, qsizetype size);
    void append(const QByteArray& bytes) { append(bytes.constData(), bytes.size()); }

    // Takes the next whole frame's payload out of the buffer. After Oversized or Empty the decoder
    // stays in that state: the stream cannot be resynchronised.
    Status next(QByteArray& payload);

    // True while part of a frame has arrived and the rest has not (the peer owes bytes).
    bool midFrame() const { return m_buffer.size() > m_offset; }
    // The length announced by the pending frame header, 0 when no header is complete.
    std::uint32_t announcedLength() const;
    std::uint32_t maxFrameBytes() const { return m_maxFrameBytes; }
    // The bytes received and not yet taken as frames (frames not asked for yet, a part of one), for
    // whoever takes the stream over from here.
    QByteArray buffered() const { return m_buffer.mid(m_offset); }

    static QByteArray header(std::uint32_t payloadSize);
    static QByteArray frame(const QByteArray& payload);

private:
    std::uint32_t m_maxFrameBytes;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    Status m_failed = Status::NeedMore;
};

} // namespace nv::com
