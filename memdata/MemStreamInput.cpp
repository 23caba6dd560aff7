// Buffered sequential input for the dataset stream loader.
#include "memdata/MemStreamInput.h"

#include <QBuffer>

#include <algorithm>
#include <limits>

namespace nv {

namespace {
constexpr qint64 kChunkSize = 256 * 1024;
}

MemStreamInput::MemStreamInput(QIODevice& device) : device_(device)
{
    startPos_ = device.isSequential() ? 0 : device.pos();
    if (!device.isSequential())
        knownLength_ = std::max<qint64>(device.size() - startPos_, 0);
    if (auto* buffer = qobject_cast<QBuffer*>(&device)) {
        inPlace_ = true;
        data_ = buffer->data().constData() + startPos_;
        end_ = knownLength_;
    }
}

MemStreamInput::~MemStreamInput()
{
    if (!device_.isSequential())
        device_.seek(startPos_ + Position());
}

qint64 MemStreamInput::remaining() const
{
    if (knownLength_ >= 0)
        return knownLength_ - Position();
    return std::numeric_limits<qint64>::max() / 4;
}

bool MemStreamInput::atEnd()
{
    if (pos_ < end_)
        return false;
    return !refill();
}

bool MemStreamInput::refill()
{
    if (inPlace_)
        return false;
    consumedBefore_ += pos_ - windowStart_;
    chunk_.resize(kChunkSize);
    const qint64 got = device_.read(chunk_.data(), kChunkSize);
    if (got <= 0) {
        chunk_.clear();
        data_ = nullptr;
        pos_ = end_ = windowStart_ = 0;
        return false;
    }
    data_ = chunk_.constData();
    pos_ = windowStart_ = 0;
    end_ = got;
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
        if (pos_ >= end_ && !refill())
            return false;
        const qint64 take = std::min(n, end_ - pos_);
        if (destination != nullptr) {
            std::memcpy(destination, data_ + pos_, static_cast<size_t>(take));
            destination += take;
        }
        pos_ += take;
        n -= take;
    }
    return true;
}

bool MemStreamInput::rewind()
{
    if (inPlace_ || consumedBefore_ == 0) {
        pos_ = windowStart_;
        return true;
    }
    if (device_.isSequential() || !device_.seek(startPos_))
        return false;
    consumedBefore_ = 0;
    chunk_.clear();
    data_ = nullptr;
    pos_ = end_ = windowStart_ = 0;
    return true;
}

} // namespace nv
