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
    : TMemFieldStreamer(field), name_(name), typeNumber_(typeNumber),
      fieldType_(FieldTypeOfStream(typeNumber)), declaredSize_(declaredSize)
{
}

void TMemFieldReader::Prepare(qint64 streamRemaining)
{
    dataSize_ = ValueBufferSize(declaredSize_);
    fieldSize_ = GetFieldSize(declaredSize_);
    if (!Bound())
        return;
    hasValue_ = 1;
    const int charSize = CharSizeOf(fieldType_);
    if (charSize > 0) {
        // Texts: the characters kept never exceed what the bound field stores nor what the stream holds.
        const qint64 fieldChars = CharSizeOf(field_->DataType()) > 0 ? field_->Size() : kUnboundedBufferCap;
        keptCapacity_ = std::min({fieldSize_, fieldChars, streamRemaining / charSize});
        usable_ = declaredSize_ >= 0;
        keptCapacity_ = std::max<qint64>(keptCapacity_, 0);
        valueBuffer_.assign(static_cast<size_t>((keptCapacity_ + 1) * charSize), 0);
        return;
    }
    if (isBlobType(fieldType_))
        return;
    // Fixed values: exactly the width of the stream type's stored form, so a short value is
    // zero-filled rather than over-read when it is converted, and bytes past that width (which no
    // column can use) are read past instead of kept. Sizing by D would let every descriptor of a
    // stream allocate up to the stream's length. A type the dataset does not know is kept as raw
    // bytes, up to a bound.
    usable_ = declaredSize_ >= 0 && declaredSize_ <= streamRemaining &&
              (fieldType_ != ftUnknown || declaredSize_ <= kUnboundedBufferCap);
    if (!usable_)
        return;
    const int typeWidth = fieldDataSizeOf(fieldType_, 0);
    const qint64 width = typeWidth > 0 ? typeWidth : declaredSize_;
    valueBuffer_.assign(static_cast<size_t>(std::max<qint64>(width, 1)), 0);
}

TField* TMemFieldReader::CreateField(TMemData& dataSet)
{
    if (Bound() || fieldType_ == ftUnknown)
        return nullptr;
    const int size =
        CharSizeOf(fieldType_) > 0 ? static_cast<int>(std::clamp<qint64>(fieldSize_, 0, 1 << 20)) : 0;
    TField* field = dataSet.AddField(name_, fieldType_, size);
    field->SetName(UniqueComponentName(&dataSet, dataSet.Name() + name_));
    return field;
}

bool TMemFieldReader::ReadCharacters(MemStreamInput& stream, qint64 count)
{
    const int charSize = CharSizeOf(fieldType_);
    if (count < 0 || count * charSize > stream.remaining())
        return false;
    const qint64 kept = std::min(keptCapacity_, count);
    char* buffer = valueBuffer_.data();
    if (!stream.Read(buffer, kept * charSize))
        return false;
    // The kept text ends at its first zero character; the buffer has room for the terminator.
    const int length = BufferTextLength(buffer, fieldType_, static_cast<int>(kept));
    std::memset(buffer + static_cast<qint64>(length) * charSize, 0, static_cast<size_t>(charSize));
    return stream.skip((count - kept) * charSize);
}

} // namespace nv
