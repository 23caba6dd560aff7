// Sequential reading of a dataset stream from a device, for the stream loader: exact reads, skips,
// the bytes left, and one rewind to where reading started. An in-memory buffer device is read in
// place; any other device through a chunk buffer. When the loader is done, a random-access device
// is left positioned just after the last byte the loader consumed.
#pragma once

#include <QByteArray>
#include <QIODevice>

#include <cstring>

namespace nv {

class MemStreamInput
{
public:
    explicit MemStreamInput(QIODevice& device);
    ~MemStreamInput();
    MemStreamInput(const MemStreamInput&) = delete;
    MemStreamInput& operator=(const MemStreamInput&) = delete;

    // Bytes consumed since the start.
    qint64 Position() const { return m_consumedBefore + (m_pos - m_windowStart); }
    // Bytes left in the stream; for a device of unknown length, an upper bound.
    qint64 remaining() const;
    bool atEnd();
    // Exactly n bytes, or false (the position is then unspecified; loading ends).
    bool Read(void* destination, qint64 n)
    {
        if (n >= 0 && m_end - m_pos >= n) {
            std::memcpy(destination, m_data + m_pos, static_cast<size_t>(n));
            m_pos += n;
            return true;
        }
        return consume(static_cast<char*>(destination), n);
    }
    template <typename T> bool ReadValue(T& value) { return Read(&value, sizeof(T)); }
    bool skip(qint64 n);
    // Back to the start of the stream; only before more than the first chunk was consumed.
    bool rewind();

private:
    // n bytes copied to destination, or passed over when it is null.
    bool consume(char* destination, qint64 n);
    bool refill();

    QIODevice& m_device;
    qint64 m_startPos = 0;
    qint64 m_knownLength = -1; // bytes from the start to the end, -1 when unknown
    bool m_inPlace = false;
    QByteArray m_chunk;
    const char* m_data = nullptr;
    qint64 m_pos = 0;
    qint64 m_end = 0;
    qint64 m_windowStart = 0;
    qint64 m_consumedBefore = 0;
};

} // namespace nv
