// Fixed-size values of a dataset stream.
#include "memdata/TMemOrdinalFieldReader.h"

#include "memdata/MemStreamInput.h"

#include <algorithm>

namespace nv {

bool TMemOrdinalFieldReader::ReadValue(MemStreamInput& stream, double version)
{
    if (!Bound()) {
        // Reading past never moves backwards: a negative size fails the value.
        if (m_declaredSize < 0)
            return false;
        return stream.skip((version > 0 ? 1 : 0) + static_cast<qint64>(m_declaredSize));
    }
    if (!m_usable)
        return false;
    if (version > 0 && !stream.ReadValue(m_hasValue))
        return false;
    const qint64 kept = std::min<qint64>(m_declaredSize, valueBufferLength());
    return stream.Read(m_valueBuffer.data(), kept) && stream.skip(m_declaredSize - kept);
}

} // namespace nv
