// The blob stream of the in-memory dataset; see TMemBlobStream.h.
#include "memdata/TMemBlobStream.h"

#include "memdata/MemDataError.h"
#include "memdata/MemDataLog.h"
#include "memdata/TMemData.h"

#include <cstring>

namespace nv {

// Without an active record buffer (closed dataset, empty browse, other states) the stream stays
// closed and every call answers 0 without an error. Write modes check read-only before state,
// always work on the record buffer, and bmWrite empties the value at once.
TMemBlobStream::TMemBlobStream(TField& field, TBlobStreamMode mode)
    : m_field(field), m_dataSet(static_cast<TMemData*>(field.DataSet())), m_mode(mode)
{
    m_buffer = m_dataSet ? m_dataSet->GetActiveRecordBuffer() : nullptr;
    if (!m_buffer)
        return;
    if (mode != bmRead) {
        if (field.ReadOnly())
            raiseMemDataError(memdata_text::kFieldCannotBeModified, field.DisplayName());
        if (m_dataSet->State() != dsEdit && m_dataSet->State() != dsInsert)
            raiseMemDataError(memdata_text::kNotEditing);
        m_cached = true;
    } else {
        // A read stream works on the record buffer only when the dataset reports it active;
        // otherwise it reads the stored row through ReadCurrentBlob.
        m_cached = m_dataSet->IsActiveRecordBuffer(m_buffer);
    }
    m_opened = true;
    if (mode == bmWrite)
        TruncateBlob();
}

// One BlobFieldChanged per stream, however many writes or truncations it made.
TMemBlobStream::~TMemBlobStream()
{
    if (!m_opened || !m_modified)
        return;
    try {
        m_dataSet->BlobFieldChanged(m_field);
    } catch (const std::exception& e) {
        // A destructor must not throw; the handler's failure is reported, not passed on.
        qCWarning(lcMemData).noquote()
            << "Change notification of field" << m_field.FieldName() << "failed:" << e.what();
    }
}

QByteArray TMemBlobStream::blobText() const
{
    if (m_cached)
        return TMemData::GetBlobData(*m_buffer, m_field);
    return m_dataSet->ReadCurrentBlob(m_field);
}

qint32 TMemBlobStream::Read(void* buffer, qint32 count)
{
    if (!m_opened || count <= 0 || m_position < 0)
        return 0;
    // A fresh copy of the whole value on each call: a 10-byte blob at position 8 with count 5
    // gives 2 bytes, then 0.
    const QByteArray text = blobText();
    const qint64 available = text.size() - m_position;
    const qint64 n = qMin<qint64>(count, available);
    if (n <= 0)
        return 0;
    std::memcpy(buffer, text.constData() + m_position, static_cast<size_t>(n));
    m_position += n;
    return static_cast<qint32>(n);
}

qint32 TMemBlobStream::Write(const void* buffer, qint32 count)
{
    if (!m_opened || !m_cached || m_mode == bmRead || count < 0 || m_position < 0 ||
        m_position + count > kMaxBlobSize)
        return 0;
    // The whole value is rewritten on each call: a 4-byte blob, position 6, count 2 gives zeros at
    // 4 and 5 and a size of 8. A count of 0 still stores and marks the stream modified.
    QByteArray text = TMemData::GetBlobData(*m_buffer, m_field);
    if (text.size() < m_position + count)
        text.append(QByteArray(static_cast<qsizetype>(m_position + count - text.size()), '\0'));
    if (count > 0)
        std::memcpy(text.data() + m_position, buffer, static_cast<size_t>(count));
    m_dataSet->StoreBlobText(*m_buffer, m_field, text);
    m_position += count;
    m_modified = true;
    return count;
}

qint64 TMemBlobStream::Seek(qint64 offset, TSeekOrigin origin)
{
    switch (origin) {
    case soFromBeginning:
        m_position = offset;
        break;
    case soFromCurrent:
        m_position += offset;
        break;
    case soFromEnd:
        m_position = BlobLength() + offset;
        break;
    }
    return m_position;
}

// The position is kept, so a later write at it leaves a zero-filled gap before it.
void TMemBlobStream::TruncateBlob()
{
    if (!m_opened || m_mode == bmRead)
        return;
    m_dataSet->StoreBlobText(*m_buffer, m_field, QByteArray());
    m_modified = true;
}

qint32 TMemBlobStream::BlobLength() const
{
    return m_opened ? static_cast<qint32>(blobText().size()) : 0;
}

} // namespace nv
