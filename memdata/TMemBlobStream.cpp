// The blob stream of the in-memory dataset; see TMemBlobStream.h.
#include "memdata/TMemBlobStream.h"

#include "memdata/MemDataError.h"
#include "memdata/MemDataLog.h"
#include "memdata/TMemData.h"

#include <cstring>

namespace nv {

TMemBlobStream::TMemBlobStream(TField& field, TBlobStreamMode mode)
    : field_(field), dataSet_(static_cast<TMemData*>(field.DataSet())), mode_(mode)
{
    buffer_ = dataSet_ ? dataSet_->GetActiveRecordBuffer() : nullptr;
    if (!buffer_)
        return;
    if (mode != bmRead) {
        if (field.ReadOnly())
            RaiseMemDataError(memdata_text::kFieldCannotBeModified, field.DisplayName());
        if (dataSet_->State() != dsEdit && dataSet_->State() != dsInsert)
            RaiseMemDataError(memdata_text::kNotEditing);
        cached_ = true;
    } else {
        cached_ = dataSet_->IsActiveRecordBuffer(buffer_);
    }
    opened_ = true;
    if (mode == bmWrite)
        TruncateBlob();
}

TMemBlobStream::~TMemBlobStream()
{
    if (!opened_ || !modified_)
        return;
    try {
        dataSet_->BlobFieldChanged(field_);
    } catch (const std::exception& e) {
        // A destructor must not throw; the handler's failure is reported, not passed on.
        qCWarning(lcMemData).noquote()
            << "Change notification of field" << field_.FieldName() << "failed:" << e.what();
    }
}

QByteArray TMemBlobStream::BlobText() const
{
    if (cached_)
        return TMemData::GetBlobData(*buffer_, field_);
    return dataSet_->ReadCurrentBlob(field_);
}

qint32 TMemBlobStream::Read(void* buffer, qint32 count)
{
    if (!opened_ || count <= 0 || position_ < 0)
        return 0;
    const QByteArray text = BlobText();
    const qint64 available = text.size() - position_;
    const qint64 n = qMin<qint64>(count, available);
    if (n <= 0)
        return 0;
    std::memcpy(buffer, text.constData() + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<qint32>(n);
}

qint32 TMemBlobStream::Write(const void* buffer, qint32 count)
{
    if (!opened_ || !cached_ || mode_ == bmRead || count < 0 || position_ < 0 ||
        position_ + count > kMaxBlobSize)
        return 0;
    QByteArray text = TMemData::GetBlobData(*buffer_, field_);
    if (text.size() < position_ + count)
        text.append(QByteArray(static_cast<qsizetype>(position_ + count - text.size()), '\0'));
    if (count > 0)
        std::memcpy(text.data() + position_, buffer, static_cast<size_t>(count));
    dataSet_->StoreBlobText(*buffer_, field_, text);
    position_ += count;
    modified_ = true;
    return count;
}

qint64 TMemBlobStream::Seek(qint64 offset, TSeekOrigin origin)
{
    switch (origin) {
    case soFromBeginning:
        position_ = offset;
        break;
    case soFromCurrent:
        position_ += offset;
        break;
    case soFromEnd:
        position_ = BlobLength() + offset;
        break;
    }
    return position_;
}

void TMemBlobStream::TruncateBlob()
{
    if (!opened_ || mode_ == bmRead)
        return;
    dataSet_->StoreBlobText(*buffer_, field_, QByteArray());
    modified_ = true;
}

qint32 TMemBlobStream::BlobLength() const
{
    return opened_ ? static_cast<qint32>(BlobText().size()) : 0;
}

} // namespace nv
