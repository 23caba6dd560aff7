// Blob values of a dataset stream.
#include "memdata/TMemBlobFieldReader.h"

#include "memdata/MemStreamInput.h"

#include <algorithm>

namespace nv {

bool TMemBlobFieldReader::ReadValue(MemStreamInput& stream, double)
{
    qint32 size = 0;
    if (!stream.ReadValue(size))
        return false;
    m_lastSize = size;
    if (size < 0 || size > stream.remaining())
        return false;
    if (!Bound())
        return stream.skip(size);
    m_hasValue = size > 0 ? 1 : 0;
    // Grown step by step, so a size beyond what a device of unknown length delivers costs no more
    // than the bytes actually there.
    constexpr qint64 kStep = 1 << 20;
    m_blobText.resize(0);
    for (qint64 done = 0; done < size;) {
        const qint64 take = std::min<qint64>(kStep, size - done);
        m_blobText.resize(done + take);
        if (!stream.Read(m_blobText.data() + done, take))
            return false;
        done += take;
    }
    return true;
}

} // namespace nv
