// The in-memory dataset's blob values beside its rows: the slot array of each record buffer and
// of each stored row, the blob stream factory, and the persistence holder's loading points.
#include "memdata/TMemData.h"

#include "memdata/TMemBlobStream.h"
#include "memdata/TMemIndexes.h"
#include "memdata/TMemPersistent.h"

namespace nv {

QByteArray TMemData::ReadBlobSlot(const MemBlobSlots* slots, int slot)
{
    if (!slots || slot < 0 || slot >= static_cast<int>(slots->size()))
        return QByteArray();
    return (*slots)[static_cast<size_t>(slot)];
}

QByteArray TMemData::GetBlobData(const RecordBuffer& buffer, const TField& field)
{
    return ReadBlobSlot(&buffer.blobs(), field.Offset());
}

void TMemData::ClearBlobSlots(MemBlobSlots& slots)
{
    // Each slot is emptied but the array keeps its size, so slot indexes taken from field offsets
    // stay valid afterwards.
    for (QByteArray& slot : slots)
        slot.clear();
}

void TMemData::FreeBlobSlots(MemBlobSlots& slots)
{
    ClearBlobSlots(slots);
}

void TMemData::SetBlobDataAt(RecordBuffer& buffer, int slot, const QByteArray& text)
{
    // Only the record being shown or edited takes blob values, and never while filtering.
    if (&buffer != ActiveBuffer() || State() == dsFilter)
        return;
    SetBlobSlot(buffer.blobs(), slot, text);
}

void TMemData::StoreBlobText(RecordBuffer& buffer, const TField& field, const QByteArray& text)
{
    SetBlobDataAt(buffer, field.Offset(), text);
}

int TMemData::currentBlobRow() const
{
    // With no row list the count is zero, so the result is -1 whatever the current row is.
    const int count = m_memFields.hasRowList() ? m_memFields.RecordCount() : 0;
    int row = m_currentRow;
    // Filter entries hold 1-based row numbers, hence the minus one; a filter position outside the
    // list yields -1 before clamping.
    if (m_filterInEffect)
        row = m_filterPosition >= 0 && m_filterPosition < static_cast<int>(m_filterList.size())
                  ? m_filterList[static_cast<size_t>(m_filterPosition)] - 1
                  : -1;
    // The row is clamped into range: with count 3, row -1 becomes 0 and row 5 becomes 2; with
    // count 0 the result is -1.
    if (row < 0 && count > 0)
        row = 0;
    if (row >= count)
        row = count - 1;
    return row >= 0 && row < count ? row : -1;
}

QByteArray TMemData::ReadCurrentBlob(const TField& field) const
{
    const int row = currentBlobRow();
    // Rows beyond the stored blob lists, including every row when the dataset keeps no blob lists,
    // read as empty.
    if (row < 0 || row >= static_cast<int>(m_blobList.size()))
        return QByteArray();
    return ReadBlobSlot(m_blobList[static_cast<size_t>(row)].get(), field.Offset());
}

void TMemData::RestoreBlobSlot(const TField& field)
{
    RecordBuffer* buffer = ActiveBuffer();
    if (!buffer || field.Offset() < 0 || field.Offset() >= static_cast<int>(buffer->blobs().size()))
        return;
    const bool validRow = m_currentRow >= 0 && m_currentRow < m_memFields.RecordCount();
    // Only an edit of an existing row gets the stored value back; any other state, such as an
    // insert, leaves the slot empty.
    buffer->blobs()[static_cast<size_t>(field.Offset())] =
        State() == dsEdit && validRow ? ReadCurrentBlob(field) : QByteArray();
}

bool TMemData::IsActiveRecordBuffer(const RecordBuffer* buffer) const
{
    return buffer && buffer == ActiveBuffer();
}

void TMemData::BlobFieldChanged(TField& field)
{
    FieldChanged(field);
}

std::unique_ptr<TMemBlobStream> TMemData::CreateBlobStream(TField& field, TBlobStreamMode mode)
{
    return std::make_unique<TMemBlobStream>(field, mode);
}

// ---- persistence ---------------------------------------------------------------------------

void TMemData::AssignPersistent(const TMemPersistent& source)
{
    m_persistent->Assign(source);
}

void TMemData::beginReadStoredForm()
{
    m_readingStoredForm = true;
}

void TMemData::endReadStoredForm()
{
    m_readingStoredForm = false;
    // Index items are told the load finished before any persistent data is loaded.
    m_indexes->AfterLoad();
    // With poLoad, data is loaded here only if the dataset is already active; with poActive it is
    // loaded when the dataset opens.
    if (Active() && m_persistent->Option() == poLoad)
        m_persistent->LoadData();
}

void TMemData::loadPersistentOnOpen()
{
    if (m_persistent->Option() == poActive)
        m_persistent->LoadData();
}

} // namespace nv
