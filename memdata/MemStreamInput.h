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
    qint64 Position() const { return consumedBefore_ + (pos_ - windowStart_); }
    // Bytes left in the stream; for a device of unknown length, an upper bound.
    qint64 remaining() const;
    bool atEnd();
    // Exactly n bytes, or false (the position is then unspecified; loading ends).
    bool Read(void* destination, qint64 n)
    {
        if (n >= 0 && end_ - pos_ >= n) {
            std::memcpy(destination, data_ + pos_, static_cast<size_t>(n));
            pos_ += n;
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

    QIODevice& device_;
    qint64 startPos_ = 0;
    qint64 knownLength_ = -1; // bytes from the start to the end, -1 when unknown
    bool inPlace_ = false;
    QByteArray chunk_;
    const char* data_ = nullptr;
    qint64 pos_ = 0;
    qint64 end_ = 0;
    qint64 windowStart_ = 0;
    qint64 consumedBefore_ = 0;
};

} // namespace nv
