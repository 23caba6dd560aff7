// Length-prefixed frames; see FrameDecoder.h.
#include "comserver/FrameDecoder.h"

namespace nv::com {

FrameDecoder::FrameDecoder(std::uint32_t maxFrameBytes) : m_maxFrameBytes(maxFrameBytes) {}

void FrameDecoder::append(const char* data, qsizetype size)
{
    if (m_failed != Status::NeedMore || size <= 0)
        return;
    // Drop what was handed out before growing, so the buffer holds at most one frame plus one read.
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(data, size);
}

std::uint32_t FrameDecoder::announcedLength() const
{
    if (m_buffer.size() - m_offset < HeaderBytes)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(m_buffer.constData() + m_offset);
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

FrameDecoder::Status FrameDecoder::next(QByteArray& payload)
{
    if (m_failed != Status::NeedMore)
        return m_failed;
    const qsizetype available = m_buffer.size() - m_offset;
    if (available < HeaderBytes)
        return Status::NeedMore;
    const std::uint32_t length = announcedLength();
    if (length == 0) {
        m_failed = Status::Empty;
        m_buffer.clear();
        m_offset = 0;
        return m_failed;
    }
    if (length > m_maxFrameBytes) {
        m_failed = Status::Oversized;
        m_buffer.clear();
        m_offset = 0;
        return m_failed;
    }
    if (available - HeaderBytes < static_cast<qsizetype>(length))
        return Status::NeedMore;
    payload = m_buffer.mid(m_offset + HeaderBytes, static_cast<qsizetype>(length));
    m_offset += HeaderBytes + static_cast<qsizetype>(length);
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return Status::Frame;
}

QByteArray FrameDecoder::header(std::uint32_t payloadSize)
{
    QByteArray bytes(HeaderBytes, Qt::Uninitialized);
    for (int i = 0; i < HeaderBytes; ++i)
        bytes[i] = static_cast<char>((payloadSize >> (8 * i)) & 0xFF);
    return bytes;
}

QByteArray FrameDecoder::frame(const QByteArray& payload)
{
    QByteArray bytes = header(static_cast<std::uint32_t>(payload.size()));
    bytes.append(payload);
    return bytes;
}

} // namespace nv::com
