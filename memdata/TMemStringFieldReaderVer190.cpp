// Text values of dataset streams from version 1.85.
#include "memdata/TMemStringFieldReaderVer190.h"

#include "memdata/MemStreamInput.h"

namespace nv {

bool TMemStringFieldReaderVer190::ReadValue(MemStreamInput& stream, double)
{
    quint8 flag = 0;
    if (!stream.ReadValue(flag))
        return false;
    if (Bound()) {
        if (!usable_)
            return false;
        hasValue_ = flag;
    }
    if (flag != 1)
        return true;
    qint32 size = 0;
    if (!stream.ReadValue(size))
        return false;
    lastSize_ = size;
    if (!Bound())
        return size >= 0 && stream.skip(static_cast<qint64>(size) * CharSizeOf(fieldType_));
    if (size < 0) {
        hasValue_ = 0;
        return true;
    }
    return ReadCharacters(stream, size);
}

} // namespace nv
