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
        : m_bytes(std::make_unique<char[]>(static_cast<size_t>(size))), m_size(size),
          m_blobs(static_cast<size_t>(blobCount))
    {
    }
    char* data() { return m_bytes.get(); }
    const char* data() const { return m_bytes.get(); }
    int size() const { return m_size; }
    std::vector<QByteArray>& blobs() { return m_blobs; }
    const std::vector<QByteArray>& blobs() const { return m_blobs; }

private:
    std::unique_ptr<char[]> m_bytes; // zero-filled by make_unique
    int m_size;
    std::vector<QByteArray> m_blobs;
};

} // namespace nv
