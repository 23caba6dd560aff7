// Length-prefixed frames; see FrameDecoder.h.
#include "comserver/FrameDecoder.h"

#include "comserver/FrameMemory.h"

#include <algorithm>

namespace nv::com {

FrameDecoder::FrameDecoder(std::uint32_t maxFrameBytes, FrameBudget* budget)
    : m_maxFrameBytes(maxFrameBytes), m_budget(budget)
{
}

FrameDecoder::~FrameDecoder()
{
    releaseCharge();
}

void FrameDecoder::releaseCharge()
{
    if (m_charged > 0 && m_budget)
        m_budget->release(m_holder);
    m_charged = 0;
}

void FrameDecoder::fail(Status status)
{
    m_failed = status;
    // A connection dropped with much of a large frame read gives that memory back to the system too.
    const qint64 held = m_buffer.capacity();
    m_buffer = QByteArray();
    FrameMemory::released(held);
    m_offset = 0;
    releaseCharge();
}

void FrameDecoder::append(const char* data, qsizetype size)
{
    if (m_failed != Status::NeedMore || size <= 0)
        return;
    m_lastAppend = Clock::now();
    if (!midFrame())
        m_frameStartedAt = m_lastAppend;
    // Drop what was handed out before growing, so the buffer holds at most one frame plus one read.
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    const qsizetype needed = m_buffer.size() + size;
    if (needed > m_buffer.capacity()) {
        // Grown as the bytes arrive, by a quarter, and never past the pending frame's own size: a
        // frame is charged with what arrived, and its buffer holds little more.
        qsizetype grown = std::max(needed, m_buffer.capacity() + m_buffer.capacity() / 4);
        if (const std::uint32_t length = announcedLength(); length > 0)
            grown = std::min(grown, std::max(needed, HeaderBytes + static_cast<qsizetype>(length)));
        const qint64 outgrown = m_buffer.capacity();
        m_buffer.reserve(grown);
        // The size it outgrew would otherwise stay with the process while the frame goes on arriving.
        FrameMemory::released(outgrown);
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
        fail(Status::Empty);
        return m_failed;
    }
    if (length > m_maxFrameBytes) {
        fail(Status::Oversized);
        return m_failed;
    }
    const qsizetype whole = HeaderBytes + static_cast<qsizetype>(length);
    if (available < whole) {
        if (m_budget && length > FrameBudget::AlwaysAdmittedBytes) {
            if (length > m_budget->share()) {
                fail(Status::AboveShare);
                return m_failed;
            }
            // All there is of this frame has arrived: the charge follows what was received.
            if (available > m_charged) {
                if (!m_budget->charge(m_holder, available - m_charged)) {
                    m_charged = 0; // the budget let go of it
                    fail(Status::OverBudget);
                    return m_failed;
                }
                m_charged = available;
            }
        }
        return Status::NeedMore;
    }
    if (m_offset == 0 && available == whole) {
        // The frame is all there is: its buffer becomes the payload, without a copy.
        payload = std::move(m_buffer);
        payload.remove(0, HeaderBytes);
        m_buffer = QByteArray();
    } else {
        payload = m_buffer.mid(m_offset + HeaderBytes, static_cast<qsizetype>(length));
        m_offset += whole;
        if (m_offset == m_buffer.size()) {
            m_buffer = QByteArray();
            m_offset = 0;
        } else {
            m_frameStartedAt = m_lastAppend;
            // What follows a large frame moves to a buffer of its own size: the large one goes.
            if (whole > FrameBudget::AlwaysAdmittedBytes) {
                m_buffer = m_buffer.mid(m_offset);
                m_offset = 0;
            }
        }
    }
    releaseCharge();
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
