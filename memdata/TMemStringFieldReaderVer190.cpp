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
        if (!m_usable)
            return false;
        m_hasValue = flag;
    }
    // Only flag 1 is followed by a size and characters. For a bound reader, any other flag value
    // is stored as-is as the value flag.
    if (flag != 1)
        return true;
    qint32 size = 0;
    if (!stream.ReadValue(size))
        return false;
    m_lastSize = size;
    if (!Bound())
        return size >= 0 && stream.skip(static_cast<qint64>(size) * CharSizeOf(m_fieldType));
    if (size < 0) {
        m_hasValue = 0;
        return true;
    }
    return readCharacters(stream, size);
}

} // namespace nv
