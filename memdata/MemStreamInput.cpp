// Buffered sequential input for the dataset stream loader.
#include "memdata/MemStreamInput.h"

#include <QBuffer>

#include <algorithm>
#include <limits>

namespace nv {

namespace {
constexpr qint64 kChunkSize = 256 * 1024;
}

MemStreamInput::MemStreamInput(QIODevice& device) : m_device(device)
{
    // A sequential device starts at 0 and keeps m_knownLength at -1, so remaining() answers only
    // an upper bound.
    m_startPos = device.isSequential() ? 0 : device.pos();
    if (!device.isSequential())
        m_knownLength = std::max<qint64>(device.size() - m_startPos, 0);
    // A QBuffer is read in place, from its data at the current position to its end. refill then
    // never reads, so atEnd and consume stop there.
    if (auto* buffer = qobject_cast<QBuffer*>(&device)) {
        m_inPlace = true;
        m_data = buffer->data().constData() + m_startPos;
        m_end = m_knownLength;
    }
}

MemStreamInput::~MemStreamInput()
{
    if (!m_device.isSequential())
        m_device.seek(m_startPos + Position());
}

qint64 MemStreamInput::remaining() const
{
    if (m_knownLength >= 0)
        return m_knownLength - Position();
    return std::numeric_limits<qint64>::max() / 4;
}

bool MemStreamInput::atEnd()
{
    if (m_pos < m_end)
        return false;
    return !refill();
}

bool MemStreamInput::refill()
{
    if (m_inPlace)
        return false;
    // Bytes used from the old window are counted before it is replaced, so Position() continues
    // across chunks.
    m_consumedBefore += m_pos - m_windowStart;
    m_chunk.resize(kChunkSize);
    const qint64 got = m_device.read(m_chunk.data(), kChunkSize);
    // A failed or empty read leaves an empty window, while Position() still counts everything
    // consumed before.
    if (got <= 0) {
        m_chunk.clear();
        m_data = nullptr;
        m_pos = m_end = m_windowStart = 0;
        return false;
    }
    m_data = m_chunk.constData();
    m_pos = m_windowStart = 0;
    m_end = got;
    return true;
}

bool MemStreamInput::skip(qint64 n)
{
    return consume(nullptr, n);
}

bool MemStreamInput::consume(char* destination, qint64 n)
{
    if (n < 0 || n > remaining())
        return false;
    while (n > 0) {
        if (m_pos >= m_end && !refill())
            return false;
        const qint64 take = std::min(n, m_end - m_pos);
        if (destination != nullptr) {
            std::memcpy(destination, m_data + m_pos, static_cast<size_t>(take));
            destination += take;
        }
        m_pos += take;
        n -= take;
    }
    return true;
}

bool MemStreamInput::rewind()
{
    // While nothing has left the first window, for example after 100 bytes of the first chunk,
    // rewinding just moves back to the window's start. Past that, only a successful seek of a
    // random-access device restarts, and the next read refills the window.
    if (m_inPlace || m_consumedBefore == 0) {
        m_pos = m_windowStart;
        return true;
    }
    if (m_device.isSequential() || !m_device.seek(m_startPos))
        return false;
    m_consumedBefore = 0;
    m_chunk.clear();
    m_data = nullptr;
    m_pos = m_end = m_windowStart = 0;
    return true;
}

} // namespace nv
