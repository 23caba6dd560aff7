// Fixed-size values of a dataset stream.
#include "memdata/TMemOrdinalFieldReader.h"

#include "memdata/MemStreamInput.h"

#include <algorithm>

namespace nv {

bool TMemOrdinalFieldReader::ReadValue(MemStreamInput& stream, double version)
{
    if (!Bound()) {
        // Reading past never moves backwards: a negative size fails the value.
        if (declaredSize_ < 0)
            return false;
        return stream.skip((version > 0 ? 1 : 0) + static_cast<qint64>(declaredSize_));
    }
    if (!usable_)
        return false;
    if (version > 0 && !stream.ReadValue(hasValue_))
        return false;
    const qint64 kept = std::min<qint64>(declaredSize_, ValueBufferLength());
    return stream.Read(valueBuffer_.data(), kept) && stream.skip(declaredSize_ - kept);
}

} // namespace nv
