// A record buffer: the unit in which the dataset base moves a record between the dataset's storage,
// its fields and its caller. The bytes follow the layout the dataset defines (for the in-memory
// dataset: the value area, the 4-byte bookmark and the bookmark flag); blob values live beside the
// bytes, one per blob field, since a 4-byte pointer slot cannot hold a pointer on this platform.
#pragma once

#include <QByteArray>

#include <memory>
#include <vector>

namespace nv {

class RecordBuffer
{
public:
    explicit RecordBuffer(int size, int blobCount)
        : bytes_(std::make_unique<char[]>(static_cast<size_t>(size))), size_(size),
          blobs_(static_cast<size_t>(blobCount))
    {
    }
    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    int size() const { return size_; }
    std::vector<QByteArray>& blobs() { return blobs_; }
    const std::vector<QByteArray>& blobs() const { return blobs_; }

private:
    std::unique_ptr<char[]> bytes_; // zero-filled by make_unique
    int size_;
    std::vector<QByteArray> blobs_;
};

} // namespace nv
