// Common part of the stream field readers.
#include "memdata/TMemFieldReader.h"

#include "memdata/FieldValues.h"
#include "memdata/MemStreamInput.h"
#include "memdata/TField.h"
#include "memdata/TMemData.h"

#include <algorithm>
#include <cstring>

namespace nv {

namespace {
// A value buffer for a field whose stored width does not bound it (a text read into a number
// field, a value of a type the dataset does not know) is at most this many bytes.
constexpr qint64 kUnboundedBufferCap = 64 * 1024;
} // namespace

TMemFieldReader::TMemFieldReader(const QString& name, TField* field, qint32 declaredSize, qint16 typeNumber)
    : TMemFieldStreamer(field), m_name(name), m_typeNumber(typeNumber),
      m_fieldType(FieldTypeOfStream(typeNumber)), m_declaredSize(declaredSize)
{
}

void TMemFieldReader::Prepare(qint64 streamRemaining)
{
    m_dataSize = ValueBufferSize(m_declaredSize);
    m_fieldSize = GetFieldSize(m_declaredSize);
    if (!Bound())
        return;
    m_hasValue = 1;
    const int charSize = CharSizeOf(m_fieldType);
    if (charSize > 0) {
        // Texts: the characters kept never exceed what the bound field stores nor what the stream holds.
        const qint64 fieldChars = CharSizeOf(m_field->DataType()) > 0 ? m_field->Size() : kUnboundedBufferCap;
        m_keptCapacity = std::min({m_fieldSize, fieldChars, streamRemaining / charSize});
        m_usable = m_declaredSize >= 0;
        m_keptCapacity = std::max<qint64>(m_keptCapacity, 0);
        m_valueBuffer.assign(static_cast<size_t>((m_keptCapacity + 1) * charSize), 0);
        return;
    }
    if (isBlobType(m_fieldType))
        return;
    // Fixed values: exactly the width of the stream type's stored form, so a short value is
    // zero-filled rather than over-read when it is converted, and bytes past that width (which no
    // column can use) are read past instead of kept. Sizing by D would let every descriptor of a
    // stream allocate up to the stream's length. A type the dataset does not know is kept as raw
    // bytes, up to a bound.
    m_usable = m_declaredSize >= 0 && m_declaredSize <= streamRemaining &&
               (m_fieldType != ftUnknown || m_declaredSize <= kUnboundedBufferCap);
    if (!m_usable)
        return;
    const int typeWidth = fieldDataSizeOf(m_fieldType, 0);
    const qint64 width = typeWidth > 0 ? typeWidth : m_declaredSize;
    m_valueBuffer.assign(static_cast<size_t>(std::max<qint64>(width, 1)), 0);
}

TField* TMemFieldReader::CreateField(TMemData& dataSet)
{
    if (Bound() || m_fieldType == ftUnknown)
        return nullptr;
    const int size =
        CharSizeOf(m_fieldType) > 0 ? static_cast<int>(std::clamp<qint64>(m_fieldSize, 0, 1 << 20)) : 0;
    TField* field = dataSet.AddField(m_name, m_fieldType, size);
    field->SetName(UniqueComponentName(&dataSet, dataSet.Name() + m_name));
    return field;
}

bool TMemFieldReader::readCharacters(MemStreamInput& stream, qint64 count)
{
    const int charSize = CharSizeOf(m_fieldType);
    if (count < 0 || count * charSize > stream.remaining())
        return false;
    const qint64 kept = std::min(m_keptCapacity, count);
    char* buffer = m_valueBuffer.data();
    if (!stream.Read(buffer, kept * charSize))
        return false;
    // The kept text ends at its first zero character; the buffer has room for the terminator.
    const int length = BufferTextLength(buffer, m_fieldType, static_cast<int>(kept));
    m_zeroInsideAt = 0;
    const char* after = buffer + static_cast<qint64>(length) * charSize;
    if (std::any_of(after, static_cast<const char*>(buffer + kept * charSize), [](char c) { return c != 0; }))
        m_zeroInsideAt = length + 1;
    std::memset(buffer + static_cast<qint64>(length) * charSize, 0, static_cast<size_t>(charSize));
    return stream.skip((count - kept) * charSize);
}

} // namespace nv
