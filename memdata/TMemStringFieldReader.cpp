// Text values of dataset streams below version 1.85.
#include "memdata/TMemStringFieldReader.h"

#include "memdata/MemStreamInput.h"

namespace nv {

qint64 TMemStringFieldReader::ValueBufferSize(qint64 declaredSize) const
{
    return (GetFieldSize(declaredSize) + 1) * CharSizeOf(m_fieldType);
}

qint64 TMemStringFieldReader::GetFieldSize(qint64 declaredSize) const
{
    return m_fieldType == ftString ? declaredSize - 1 : declaredSize;
}

bool TMemStringFieldReader::ReadValue(MemStreamInput& stream, double)
{
    qint32 size = 0;
    if (!stream.ReadValue(size))
        return false;
    m_lastSize = size;
    if (!Bound()) {
        if (size < 0)
            return false;
        // A WideString value is read past in the layout it was written in: one byte and S
        // two-byte characters, only when S > 1.
        if (m_fieldType == ftWideString)
            return size <= 1 || (stream.skip(1) && stream.skip(static_cast<qint64>(size) * 2));
        return stream.skip(size);
    }
    if (!m_usable)
        return false;
    if (size < 0) {
        m_hasValue = 0; // null, and nothing follows the size
        return true;
    }
    m_hasValue = size > 1 ? 1 : 0;
    if (m_fieldType == ftWideString)
        return size <= 1 || (stream.skip(1) && readCharacters(stream, size));
    return readCharacters(stream, size);
}

} // namespace nv
