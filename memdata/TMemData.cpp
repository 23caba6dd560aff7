// The in-memory dataset's storage, cursor, editing, field values and delimited text files.
#include "memdata/TMemData.h"

#include "foundation/core/AnsiText.h"
#include "memdata/FieldValues.h"
#include "memdata/MemDataError.h"
#include "memdata/TMemDataStreamReader.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <optional>

namespace nv {

namespace {

// Keeps the loading flag, the controls and an insert in progress in order when a load fails.
class LoadingScope
{
public:
    // Only undoes: the caller sets m_loading and calls DisableControls before constructing it, and
    // the destructor clears the flag and enables controls on every exit, a throw included.
    explicit LoadingScope(TMemData& data) : m_data(data) {}
    ~LoadingScope()
    {
        m_data.setLoading(false);
        m_data.EnableControls();
    }

private:
    TMemData& m_data;
};

} // namespace

// The hidden RecId field exists from construction on.
TMemData::TMemData() : m_memFields(this)
{
    CreateRecIdField();
}

TMemData::~TMemData()
{
    // Marked as destroying first, so InternalClose, if reached, returns early instead of repeating
    // this cleanup.
    SetDestroying();
    ReleaseBuffersForDestruction();
    FreeAllBlobs();
    m_memFields.Clear();
    m_cursorOpen = false;
}

void TMemData::CreateRecIdField()
{
    // An existing field named RecId is kept and no second one is made.
    if (FindField(QStringLiteral("RecId")) != nullptr)
        return;
    // Calculated and hidden; its component name is the dataset name followed by RecId.
    m_recIdField = AddField(QStringLiteral("RecId"), ftInteger, 0, fkCalculated);
    m_recIdField->SetVisible(false);
    m_recIdField->SetName(Name() + QStringLiteral("RecId"));
}

void TMemData::FieldRemoved(TField* field)
{
    // Clearing the pointer keeps InternalInsert from writing through a removed field.
    if (field == m_recIdField)
        m_recIdField = nullptr;
    m_indexes->FieldRemoved(field);
}

void TMemData::setLoadLimits(qint64 maxRows, qint64 maxBytes)
{
    m_maxLoadRows = maxRows;
    m_maxLoadBytes = maxBytes;
}

std::vector<TField*> TMemData::DataFields() const
{
    std::vector<TField*> list;
    for (TField* field : FieldList())
        if (field->FieldKind() != fkCalculated && field->FieldKind() != fkLookup)
            list.push_back(field);
    return list;
}

// ---- opening and closing -------------------------------------------------------------------

void TMemData::InternalOpen()
{
    // Types are checked before this method changes any state.
    for (TField* field : FieldList())
        if (!IsSupportedFieldType(field->DataType()))
            raiseMemDataError(memdata_text::kUnsupportedFieldType, field->FieldName());
    ResetRecordIds();
    m_currentRow = -1;
    m_filterPosition = -1;
    m_memFields.Clear();
    for (TField* field : FieldList())
        if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup)
            m_memFields.calcFields().push_back(field);
    // Every non-blob field gets a column, calculated and lookup ones included, so their values
    // live in the row; blob values are kept per row in m_blobList instead.
    for (TField* field : FieldList())
        if (!field->IsBlob())
            m_memFields.Add(field);
    m_rowSize = m_memFields.rowSize();
    // Each record buffer is the row, then the 4-byte record id at m_rowSize (the bookmark), then
    // one bookmark-flag byte; with m_rowSize 20 the id takes bytes 20..23, the flag byte 24, and
    // the blob area starts at 25.
    m_blobAreaStart = m_rowSize + 5;
    m_memFields.createRowList();
    m_cursorOpen = true;
    Resort();
    indexesMarkDirty();
}

void TMemData::InternalClose()
{
    // During destruction the destructor does this cleanup itself.
    if (Destroying())
        return;
    m_memFields.Clear();
    m_recordIds.clear();
    m_filterList.clear();
    FreeAllBlobs();
    m_sortedField = nullptr;
    m_lastRecordId = 0;
    m_currentRow = -1;
    m_filterPosition = -1;
    m_cursorOpen = false;
}

// Ids follow row order from 1: three rows get 1, 2, 3 and the next new record 4.
void TMemData::ResetRecordIds()
{
    const int count = m_memFields.RecordCount();
    m_recordIds.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        m_recordIds[static_cast<size_t>(i)] = i + 1;
    m_lastRecordId = count;
}

// ---- record buffers -----------------------------------------------------------------------

std::unique_ptr<RecordBuffer> TMemData::AllocRecordBuffer()
{
    return std::make_unique<RecordBuffer>(RecordBufferSize(), BlobFieldCount());
}

void TMemData::InternalInitRecord(RecordBuffer& buffer)
{
    // Only the row part is zeroed; the id and flag bytes after it are left for GetRecord and the
    // bookmark setters.
    std::memset(buffer.data(), 0, static_cast<size_t>(m_rowSize));
    for (QByteArray& blob : buffer.blobs())
        blob.clear();
}

TBookmarkFlag TMemData::GetBookmarkFlag(const RecordBuffer& buffer) const
{
    return static_cast<TBookmarkFlag>(buffer.data()[m_rowSize + 4]);
}

void TMemData::SetBookmarkFlag(RecordBuffer& buffer, TBookmarkFlag flag)
{
    buffer.data()[m_rowSize + 4] = static_cast<char>(flag);
}

TBookmark TMemData::GetBookmarkData(const RecordBuffer& buffer) const
{
    return TBookmark(buffer.data() + m_rowSize, 4);
}

void TMemData::SetBookmarkData(RecordBuffer& buffer, const TBookmark& bookmark)
{
    // A bookmark shorter than 4 bytes leaves the buffer unchanged.
    if (bookmark.size() >= 4)
        std::memcpy(buffer.data() + m_rowSize, bookmark.constData(), 4);
}

void TMemData::ClearCalcFields(RecordBuffer& buffer)
{
    if (State() == dsCalcFields || m_memFields.Count() < 2)
        return;
    const auto& calcFields = m_memFields.calcFields();
    // The first calculated field is the hidden record id, which keeps its value.
    for (size_t i = 1; i < calcFields.size(); ++i)
        if (TMemField* column = m_memFields.FindByField(calcFields[i]))
            column->WriteValue(buffer.data(), nullptr);
}

// ---- cursor --------------------------------------------------------------------------------

int TMemData::visibleCount() const
{
    // With a filter only the rows listed in m_filterList count.
    return m_filterInEffect ? static_cast<int>(m_filterList.size()) : m_memFields.RecordCount();
}

TGetResult TMemData::GetRecord(RecordBuffer& buffer, TGetMode mode, bool check)
{
    if (!m_cursorOpen)
        return grError;
    const int rowCount = m_memFields.RecordCount();
    if (rowCount == 0)
        return grEOF;
    TGetResult result = grOK;
    // A reference to the filter position or the row index, so moves step over visible rows only.
    // From InternalFirst (-1) gmNext reaches 0; from InternalLast (count) gmPrior reaches count -
    // 1; past either end the position stays and EOF or BOF is returned.
    int& position = m_filterInEffect ? m_filterPosition : m_currentRow;
    const int count = visibleCount();
    switch (mode) {
    case gmNext:
        if (position < count - 1)
            ++position;
        else
            result = grEOF;
        break;
    case gmPrior:
        if (position > 0)
            --position;
        else
            result = grBOF;
        break;
    case gmCurrent:
        // An unfilled position, such as -1 right after First, is an error; it raises only when
        // check is set.
        if (position < 0 || position >= count)
            result = grError;
        break;
    }
    if (m_filterInEffect)
        m_currentRow = result == grOK ? m_filterList[static_cast<size_t>(m_filterPosition)] - 1 : -1;
    if (result == grOK) {
        m_memFields.GetRecordData(buffer.data(), m_currentRow);
        SetBookmarkFlag(buffer, bfCurrent);
        // The buffer gets the row, the bfCurrent flag, the record id that serves as its bookmark,
        // and the row's blobs.
        WriteInt32At(buffer.data(), m_recordIds[static_cast<size_t>(m_currentRow)], m_rowSize);
        LoadRecordBlobs(buffer);
    } else if (result == grError && check) {
        raiseMemDataError(memdata_text::kNoRecords);
    }
    return result;
}

void TMemData::InternalFirst()
{
    // Before the first row: the next gmNext lands on the first visible row.
    m_currentRow = -1;
    m_filterPosition = -1;
}

void TMemData::InternalLast()
{
    // One past the end, so the next gmPrior lands on the last visible row.
    if (m_filterInEffect)
        m_filterPosition = static_cast<int>(m_filterList.size());
    m_currentRow = m_memFields.RecordCount();
}

int TMemData::indexOfRecordId(qint32 id) const
{
    // The cursor's own row first: bringing the cursor to the active record is then constant time.
    if (m_currentRow >= 0 && m_currentRow < static_cast<int>(m_recordIds.size()) &&
        m_recordIds[static_cast<size_t>(m_currentRow)] == id)
        return m_currentRow;
    // Otherwise a linear search; -1 for an id no row has, such as a deleted record's.
    auto it = std::find(m_recordIds.begin(), m_recordIds.end(), id);
    return it == m_recordIds.end() ? -1 : static_cast<int>(it - m_recordIds.begin());
}

void TMemData::InternalGotoBookmark(const TBookmark& bookmark)
{
    // Bookmarks under 4 bytes and unknown ids raise; m_filterList holds 1-based row numbers, hence
    // index + 1.
    const int index = bookmark.size() >= 4 ? indexOfRecordId(ReadInt32At(bookmark.constData(), 0)) : -1;
    if (index < 0)
        raiseMemDataError(memdata_text::kBookmarkNotFound);
    if (m_filterInEffect) {
        auto it = std::find(m_filterList.begin(), m_filterList.end(), index + 1);
        if (it == m_filterList.end())
            return; // the row is filtered out: the cursor stays
        m_filterPosition = static_cast<int>(it - m_filterList.begin());
    }
    m_currentRow = index;
}

void TMemData::InternalSetToRecord(RecordBuffer& buffer)
{
    InternalGotoBookmark(GetBookmarkData(buffer));
}

bool TMemData::BookmarkValid(const TBookmark& bookmark) const
{
    // False for a short bookmark, a closed cursor, an unknown id, or a row the filter hides.
    if (bookmark.size() < 4 || !m_cursorOpen)
        return false;
    const int index = indexOfRecordId(ReadInt32At(bookmark.constData(), 0));
    if (index < 0 || index >= m_memFields.RecordCount())
        return false;
    return !m_filterInEffect ||
           std::find(m_filterList.begin(), m_filterList.end(), index + 1) != m_filterList.end();
}

int TMemData::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    const bool aAbsent = a.size() < 4;
    const bool bAbsent = b.size() < 4;
    // An absent bookmark sorts after a present one: (absent, present) gives 1, two absent give 0.
    if (aAbsent || bAbsent)
        return aAbsent && bAbsent ? 0 : aAbsent ? 1 : -1;
    const qint32 idA = ReadInt32At(a.constData(), 0);
    const qint32 idB = ReadInt32At(b.constData(), 0);
    if (idA == idB)
        return 0;
    // With a sort the rows' current positions decide; otherwise the id alone, so a record inserted
    // mid-table, which gets the highest id, sorts after all others.
    if (m_sortedField != nullptr)
        return indexOfRecordId(idA) > indexOfRecordId(idB) ? 1 : -1;
    return idA > idB ? 1 : -1;
}

int TMemData::GetRecordCount() const
{
    return visibleCount();
}

int TMemData::RecNo()
{
    UpdateCursorPos();
    // A before-first cursor over visible rows still reports 1.
    if (m_currentRow == -1 && visibleCount() > 0)
        return 1;
    return m_filterInEffect ? m_filterPosition + 1 : m_currentRow + 1;
}

int TMemData::RecNoToIndex(int n)
{
    // Without a filter no range check is made here; SetRecNo checks before calling.
    if (!m_filterInEffect)
        return n - 1;
    // Outside the visible rows there is no row: before the first, as after a failed move.
    if (n < 1 || n > static_cast<int>(m_filterList.size())) {
        m_filterPosition = -1;
        return -1;
    }
    // With m_filterList {2, 5, 7} and n = 2 the filter position becomes 1 and the row index 4.
    m_filterPosition = n - 1;
    return m_filterList[static_cast<size_t>(n - 1)] - 1;
}

void TMemData::SetRecNo(int n)
{
    if (Active())
        CheckBrowseMode();
    // Out-of-range numbers are ignored without an error, and the current row causes no scroll
    // events.
    if (n < 1 || n > visibleCount())
        return;
    const int index = RecNoToIndex(n);
    if (index == m_currentRow)
        return;
    // BeforeScroll sees the old record, AfterScroll the resynced new one.
    DoBeforeScroll();
    m_currentRow = index;
    Resync();
    DoAfterScroll();
}

// ---- editing -------------------------------------------------------------------------------

void TMemData::InternalInsert()
{
    // Without a RecId field new records get no id value.
    if (m_recIdField == nullptr)
        return;
    if (TMemField* column = m_memFields.FindByField(m_recIdField)) {
        // The slot's first byte is set to 1 and the four bytes after it take largestAutoValue() +
        // 1, added unsigned so 2147483647 wraps to -2147483648 rather than overflowing a signed
        // value.
        char* slot = column->ValuePointer(ActiveBuffer()->data());
        slot[0] = 1;
        WriteInt32At(slot, static_cast<qint32>(static_cast<quint32>(column->largestAutoValue()) + 1U), 1);
    }
}

void TMemData::InternalPost()
{
    // Required fields are checked before anything is stored, so a missing value leaves the stored
    // rows as they were.
    CheckRequiredFields();
    RecordBuffer& buffer = *ActiveBuffer();
    bool sortedChanged = false;
    if (State() == dsEdit) {
        // Asked before SetRecordData overwrites the stored row.
        sortedChanged = sortedValueChanged();
        m_memFields.SetRecordData(buffer.data(), m_currentRow);
    } else {
        ++m_lastRecordId;
        // A new record goes in at the cursor's row, before the record it was on, or at 0 from
        // before-first; the row, its id and its blob entry are inserted at that same index so the
        // three lists stay aligned.
        const int index = std::max(m_currentRow, 0);
        if (BlobFieldCount() > 0)
            m_blobList.insert(m_blobList.begin() + index, nullptr);
        m_memFields.InsertRow(buffer.data(), index, false);
        m_recordIds.insert(m_recordIds.begin() + index, m_lastRecordId);
        m_currentRow = index;
        AddToFilterList();
        // An insert into a sorted dataset always asks for a resort.
        sortedChanged = m_sortedField != nullptr;
    }
    if (BlobFieldCount() > 0)
        StoreRecordBlobs(buffer);
    RecordChanged(sortedChanged);
}

void TMemData::InternalAddRecord(RecordBuffer& buffer, bool append)
{
    ++m_lastRecordId;
    if (append) {
        InternalLast();
        // InternalLast has moved the cursor past the end; the row, id and blob entry are added
        // last and the cursor put on the new row.
        m_memFields.InsertRow(buffer.data(), 0, true);
        m_recordIds.push_back(m_lastRecordId);
        if (BlobFieldCount() > 0)
            m_blobList.push_back(nullptr);
        m_currentRow = m_memFields.RecordCount() - 1;
    } else {
        // Not used by the system: the row, its record id and its blob entry share one index.
        const int index = std::max(m_currentRow, 0);
        m_memFields.InsertRow(buffer.data(), index, false);
        m_recordIds.insert(m_recordIds.begin() + index, m_lastRecordId);
        if (BlobFieldCount() > 0)
            m_blobList.insert(m_blobList.begin() + index, nullptr);
        m_currentRow = index;
    }
    if (BlobFieldCount() > 0)
        StoreRecordBlobs(buffer);
    AddToFilterList();
    // Added records always count as changing the sort.
    RecordChanged(true);
}

void TMemData::InternalDelete()
{
    // Told while m_currentRow still names the row being removed.
    indexesRecordRemoved(m_currentRow);
    m_memFields.RemoveRow(m_currentRow);
    m_recordIds.erase(m_recordIds.begin() + m_currentRow);
    if (BlobFieldCount() > 0 && m_currentRow < static_cast<int>(m_blobList.size()))
        m_blobList.erase(m_blobList.begin() + m_currentRow);
    if (!m_filterInEffect) {
        // Unfiltered, the cursor keeps its index and so lands on the next row, or steps back when
        // the last row was deleted.
        if (m_currentRow >= m_memFields.RecordCount())
            --m_currentRow;
        return;
    }
    if (m_filterPosition >= 0 && m_filterPosition < static_cast<int>(m_filterList.size())) {
        m_filterList.erase(m_filterList.begin() + m_filterPosition);
        // Rows after the deleted one move up by one, so their entries drop by one: {2, 5, 7} with
        // position 1 deleted becomes {2, 6}, and the cursor lands on row index 5.
        for (size_t i = static_cast<size_t>(m_filterPosition); i < m_filterList.size(); ++i)
            --m_filterList[i];
    }
    if (m_filterPosition >= static_cast<int>(m_filterList.size()))
        --m_filterPosition;
    // When no visible row is left, position and row are both -1.
    m_currentRow = m_filterPosition >= 0 ? m_filterList[static_cast<size_t>(m_filterPosition)] - 1 : -1;
}

void TMemData::GetLookupFields(std::vector<TField*>& list) const
{
    // Only lookups whose dataset is active; results are appended to list, which is not cleared
    // first.
    for (TField* field : FieldList())
        if (field->FieldKind() == fkLookup && field->LookupDataSet != nullptr &&
            field->LookupDataSet->Active())
            list.push_back(field);
}

QVariant TMemData::FieldValuesToVariant(const QString& names) const
{
    // Names split on ';' with empty parts dropped: one name gives its value, several a list, an
    // unknown name null in its place; "A;;B" gives a two-item list.
    const QStringList list = names.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    auto valueOf = [this](const QString& name) {
        TField* field = FindField(name.trimmed());
        return field ? FieldToVariant(*field) : VarNull();
    };
    if (list.isEmpty())
        return VarNull();
    if (list.size() == 1)
        return valueOf(list.front());
    QVariantList values;
    for (const QString& name : list)
        values.push_back(valueOf(name));
    return values;
}

void TMemData::InternalRefresh()
{
    std::vector<TField*> lookupFields;
    GetLookupFields(lookupFields);
    // Nothing to do without calculated fields, without visible rows, or with neither an
    // OnCalcFields handler nor an active lookup.
    if (m_memFields.calcFields().empty() || visibleCount() == 0 || (!OnCalcFields && lookupFields.empty()))
        return;
    // While m_loading is set the Do* overrides skip the dataset events, so the edits and posts
    // below fire none; the scope resets this even on a throw.
    m_loading = true;
    DisableControls();
    LoadingScope scope(*this);
    // A record number, not a bookmark: after posts move rows the cursor returns to the same
    // position, not the same record.
    const int remembered = RecNo();
    // The rows to recompute, taken before any of them is posted: a post can hide its row (a filter
    // that rejects the new values) or move it (the sort order), which renumbers the visible rows
    // while the loop runs. Each row is found again by its record id; the positions it had serve as
    // the first guess.
    struct Visible
    {
        qint32 id;
        int row;
        int filterPosition;
    };
    std::vector<Visible> snapshot;
    const int count = visibleCount();
    snapshot.reserve(static_cast<size_t>(count));
    for (int p = 0; p < count; ++p) {
        const int row = m_filterInEffect ? m_filterList[static_cast<size_t>(p)] - 1 : p;
        if (row >= 0 && row < static_cast<int>(m_recordIds.size()))
            snapshot.push_back({m_recordIds[static_cast<size_t>(row)], row, p});
    }
    int hidden = 0; // rows the filter dropped so far: later filter positions moved up by as many
    for (const Visible& v : snapshot) {
        int row = v.row;
        // The cheap check first; a search by id only when rows moved.
        if (row >= static_cast<int>(m_recordIds.size()) || m_recordIds[static_cast<size_t>(row)] != v.id)
            row = indexOfRecordId(v.id);
        if (row < 0 || row >= m_memFields.RecordCount())
            continue;
        if (m_filterInEffect) {
            // With positions 0, 1, 2 and the post of position 0 hiding its row, hidden is 1, so
            // the row that was at 1 is looked for at 0.
            int p = v.filterPosition - hidden;
            if (p < 0 || p >= static_cast<int>(m_filterList.size()) ||
                m_filterList[static_cast<size_t>(p)] != row + 1) {
                const auto it = std::find(m_filterList.begin(), m_filterList.end(), row + 1);
                if (it == m_filterList.end())
                    continue; // no longer visible
                p = static_cast<int>(it - m_filterList.begin());
            }
            m_filterPosition = p;
        }
        const int visibleBefore = visibleCount();
        m_currentRow = row;
        Resync();
        // Each row goes through Edit, the handler, the lookup assignments and Post, so calculated
        // and lookup values are stored in the row.
        Edit();
        if (OnCalcFields)
            OnCalcFields(*this);
        for (TField* field : lookupFields)
            field->SetValue(field->LookupDataSet->Lookup(
                field->LookupKeyFields, FieldValuesToVariant(field->KeyFields), field->LookupResultField));
        Post();
        // Counts the rows this post removed from the visible set.
        hidden += visibleBefore - visibleCount();
    }
    const int visible = visibleCount();
    if (visible == 0) {
        m_currentRow = -1;
        m_filterPosition = -1;
    } else {
        // Clamped to the rows still visible, and through RecNoToIndex so a filter's position is
        // set as well.
        m_currentRow = RecNoToIndex(std::clamp(remembered, 1, visible));
    }
    Resync();
}

// ---- events --------------------------------------------------------------------------------

void TMemData::DoBeforeOpen()
{
    // Each of these overrides skips the dataset event while m_loading is set.
    if (!m_loading)
        TDataSet::DoBeforeOpen();
}
void TMemData::DoAfterOpen()
{
    // Runs even while loading; only the dataset event is skipped then.
    loadPersistentOnOpen();
    if (!m_loading)
        TDataSet::DoAfterOpen();
}
void TMemData::DoBeforeClose()
{
    if (!m_loading)
        TDataSet::DoBeforeClose();
}
void TMemData::DoAfterClose()
{
    if (!m_loading)
        TDataSet::DoAfterClose();
}
void TMemData::DoBeforeInsert()
{
    if (!m_loading)
        TDataSet::DoBeforeInsert();
}
void TMemData::DoAfterInsert()
{
    if (!m_loading)
        TDataSet::DoAfterInsert();
}
void TMemData::DoBeforePost()
{
    if (!m_loading)
        TDataSet::DoBeforePost();
}
void TMemData::DoAfterPost()
{
    if (!m_loading)
        TDataSet::DoAfterPost();
}
void TMemData::DoAfterCancel()
{
    if (!m_loading)
        TDataSet::DoAfterCancel();
}
void TMemData::DoOnNewRecord()
{
    if (!m_loading)
        TDataSet::DoOnNewRecord();
}

// ---- blob slots ----------------------------------------------------------------------------

void TMemData::SetBlobSlot(MemBlobSlots& slots, int slot, const QByteArray& text)
{
    // An out-of-range slot, such as -1 for a field that is not a blob, is ignored.
    if (slot >= 0 && slot < static_cast<int>(slots.size()))
        slots[static_cast<size_t>(slot)] = text;
}

void TMemData::FreeAllBlobs()
{
    m_blobList.clear();
    // Releases the capacity as well as the entries.
    m_blobList.shrink_to_fit();
}

void TMemData::LoadRecordBlobs(RecordBuffer& buffer)
{
    if (BlobFieldCount() == 0)
        return;
    if (m_currentRow < 0 || m_currentRow >= m_memFields.RecordCount())
        return;
    // A row without a blob entry, null or beyond the list, reads as all-empty blobs, which the
    // fields see as null.
    const MemBlobSlots* stored = m_currentRow < static_cast<int>(m_blobList.size())
                                     ? m_blobList[static_cast<size_t>(m_currentRow)].get()
                                     : nullptr;
    for (size_t i = 0; i < buffer.blobs().size(); ++i)
        buffer.blobs()[i] = stored && i < stored->size() ? (*stored)[i] : QByteArray();
}

void TMemData::StoreRecordBlobs(RecordBuffer& buffer)
{
    if (BlobFieldCount() == 0)
        return;
    const int count = m_memFields.RecordCount();
    int row = m_currentRow;
    // The row is clamped into range: before-first stores to row 0, past the end to the last row;
    // with no rows nothing is stored.
    if (row < 0 && count > 0)
        row = 0;
    if (row >= count)
        row = count - 1;
    if (row < 0)
        return;
    // The list grows lazily to the row count with empty entries; a row's slots are made on its
    // first store.
    if (static_cast<int>(m_blobList.size()) < count)
        m_blobList.resize(static_cast<size_t>(count));
    auto& slots = m_blobList[static_cast<size_t>(row)];
    if (!slots)
        slots = std::make_unique<MemBlobSlots>(static_cast<size_t>(BlobFieldCount()));
    *slots = buffer.blobs();
}

// ---- field values --------------------------------------------------------------------------

RecordBuffer* TMemData::GetActiveRecordBuffer() const
{
    switch (State()) {
    case dsBrowse:
        // An empty dataset in browse has no record, so every field reads as null.
        return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
        return ActiveBuffer();
    case dsCalcFields:
        return CalcBuffer();
    default:
        return nullptr;
    }
}

bool TMemData::GetFieldData(const TField& field, void* buffer) const
{
    const RecordBuffer* record = GetActiveRecordBuffer();
    if (record == nullptr)
        return false;
    if (field.IsBlob())
        return !record->blobs().at(static_cast<size_t>(field.Offset())).isEmpty();
    return m_memFields.FieldValueAt(record->data(), buffer, &field);
}

void TMemData::SetFieldData(TField& field, const void* buffer)
{
    const TDataSetState state = State();
    // Writes are allowed in the editing states and in the calculation, filter, key and new-value
    // states; others raise.
    if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields &&
        state != dsFilter && state != dsNewValue && state != dsInternalCalc)
        raiseMemDataError(memdata_text::kNotEditing);
    RecordBuffer* record = GetActiveRecordBuffer();
    if (record == nullptr)
        return;
    // Validate runs before the store, so a throwing handler leaves the old value in place.
    field.Validate(buffer);
    m_memFields.StoreFieldValue(record->data(), buffer, &field);
    // Change notification is skipped in the calculation, filter and new-value states.
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
        FieldChanged(field);
}

bool TMemData::GetBlobFieldData(const TField& field, QByteArray& blob) const
{
    const RecordBuffer* record = GetActiveRecordBuffer();
    if (record == nullptr || field.Offset() < 0)
        return false;
    blob = record->blobs().at(static_cast<size_t>(field.Offset()));
    return !blob.isEmpty();
}

void TMemData::SetBlobFieldData(TField& field, const QByteArray& blob)
{
    if (State() != dsEdit && State() != dsInsert)
        raiseMemDataError(memdata_text::kNotEditing);
    if (field.ReadOnly())
        raiseMemDataError(memdata_text::kFieldCannotBeModified, field.DisplayName());
    RecordBuffer* record = GetActiveRecordBuffer();
    // Only the active edit buffer takes a blob; a calculation buffer is left unchanged.
    if (record == nullptr || record != ActiveBuffer())
        return;
    SetBlobSlot(record->blobs(), field.Offset(), blob);
    FieldChanged(field);
}

QVariant TMemData::GetStateFieldValue(TDataSetState state, const TField& field)
{
    // Only while editing an already changed record is the old value read from the stored row; all
    // other cases go to the base class.
    if (state == dsOldValue && State() == dsEdit && Modified()) {
        TMemField* column = m_memFields.FindByField(&field);
        if (column == nullptr || m_currentRow < 0 || m_currentRow >= m_memFields.RecordCount())
            return VarNull();
        const char* value = column->DataPointerAt(m_currentRow);
        return value ? BufferToVariant(value, field) : VarNull();
    }
    return TDataSet::GetStateFieldValue(state, field);
}

std::vector<char> TMemData::AllocFieldBuffer(const TField& field) const
{
    // Zero-filled and at least one byte, so data() is usable for a zero-size type.
    return std::vector<char>(static_cast<size_t>(std::max(field.DataSize(), 1)), 0);
}

int TMemData::StoredTextLength(TFieldType type, const void* value, int limit)
{
    if (value == nullptr || CharSizeOf(type) == 0)
        return 0;
    return BufferTextLength(value, type, limit);
}

QVariant TMemData::BufferToVariant(const void* value, const TField& field)
{
    return nativeToVariant(value, field.DataType(), field.DataSize(), false);
}

qint32 TMemData::ReadIntegerValue(TFieldType type, const void* value)
{
    // Smallint is sign-extended and Word zero-extended into 32 bits.
    if (type == ftSmallint)
        return readAt<qint16>(value);
    if (type == ftWord)
        return readAt<quint16>(value);
    return readAt<qint32>(value);
}

qint64 TMemData::ReadInt64Value(const void* value)
{
    return readAt<qint64>(value);
}

double TMemData::ReadFloatValue(const void* value)
{
    return readAt<double>(value);
}

QDateTime TMemData::ReadDateTimeValue(TFieldType type, const void* value)
{
    return storedToDateTime(type, value);
}

QString TMemData::TextFromBuffer(const void* value, int limit)
{
    const auto* text = static_cast<const char*>(value);
    // Read as ftString, so one byte per character whatever the field's type.
    return decodeSingleByteText(text, BufferTextLength(text, ftString, limit));
}

QVariant FieldToVariant(const TField& field)
{
    if (field.IsNull())
        return VarNull();
    // Wide strings go through AsString, which is the edit text.
    if (field.DataType() == ftWideString)
        return field.AsString();
    return field.Value();
}

QString UniqueComponentName(const TDataSet* owner, const QString& text)
{
    QString name = text;
    for (QChar& c : name) {
        const ushort code = c.unicode();
        const bool digit = code >= '0' && code <= '9';
        // Anything not an ASCII digit or in codes 65..122 becomes '_': Order Id gives Order_Id and
        // an é gives _, while codes 91..96 such as [ and ^ are kept.
        if (!digit && (code < 65 || code > 122))
            c = QLatin1Char('_');
    }
    // A leading digit gets '_' in front: 2nd gives _2nd.
    if (!name.isEmpty() && name.front().isDigit() && name.front().unicode() < 128)
        name.prepend(QLatin1Char('_'));
    if (owner == nullptr || !owner->HoldsComponent(name))
        return name;
    // The first free suffix from 0 wins: with Name taken, Name0, then Name1.
    for (int n = 0;; ++n) {
        const QString candidate = name + QString::number(n);
        if (!owner->HoldsComponent(candidate))
            return candidate;
    }
}

// ---- stream loading ----------------------------------------------------------------------

void TMemData::LoadFromStream(QIODevice& stream, MemLoadReport* report)
{
    DisableControls();
    struct Controls
    {
        TMemData& data;
        ~Controls() { data.EnableControls(); }
    } controls{*this};
    // Close then Open drops every existing row before reading.
    Close();
    Open();
    m_loading = true;
    std::exception_ptr failure;
    std::optional<TMemDataStreamReader> reader;
    // A failure is held, not thrown, so record ids, sort, filters and refresh below run on the
    // rows read before it; it is rethrown last.
    try {
        reader.emplace(*this, stream);
        reader->Read();
    } catch (...) {
        failure = std::current_exception();
    }
    // A reader that failed in its constructor leaves a default report; any failure marks the
    // report incomplete with the error text.
    if (report) {
        *report = reader ? reader->report() : MemLoadReport{};
        if (failure) {
            report->complete = false;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                report->problem = QString::fromUtf8(e.what());
            } catch (...) {
                report->problem = QStringLiteral("unknown error");
            }
        }
    }
    // The reader goes before m_loading is cleared, while events are still suppressed.
    reader.reset();
    m_loading = false;
    ResetRecordIds();
    Resort();
    UpdateFilters();
    if (!m_filterInEffect)
        First();
    Refresh();
    if (failure)
        std::rethrow_exception(failure);
}

// ---- delimited text files ------------------------------------------------------------------

void TMemData::SaveDelimitedFile(const QString& fileName)
{
    // An inactive dataset writes no file.
    if (!Active())
        return;
    DisableControls();
    struct Controls
    {
        TMemData& data;
        ~Controls() { data.EnableControls(); }
    } controls{*this};
    const TBookmark bookmark = GetBookmark();
    std::vector<TField*> columns;
    // Blob, calculated and lookup fields are left out, so a reload cannot restore them.
    for (TField* field : FieldList())
        if (field->FieldKind() != fkCalculated && field->FieldKind() != fkLookup && !field->IsBlob())
            columns.push_back(field);
    QByteArray text;
    auto appendLine = [&](const std::vector<QByteArray>& pieces) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                text.append(m_textDelimiter);
            text.append(pieces[i]);
        }
        // Lines end in CRLF; values are joined by the delimiter as they are, with no quoting.
        text.append("\r\n");
    };
    std::vector<QByteArray> pieces;
    for (TField* field : columns)
        pieces.push_back(encodeSingleByteText(field->FieldName()));
    appendLine(pieces);
    First();
    // Walks every visible row; the bookmark taken above puts the cursor back afterwards if it
    // still names a visible row.
    while (!Eof()) {
        pieces.clear();
        // 1-byte texts are written as stored; other values as their edit text, in the same code page.
        for (TField* field : columns)
            pieces.push_back(CharSizeOf(field->DataType()) == 1 ? field->AsBytes()
                                                                : encodeSingleByteText(field->Text()));
        appendLine(pieces);
        Next();
    }
    if (!bookmark.isEmpty() && BookmarkValid(bookmark))
        GotoBookmark(bookmark);
    QSaveFile file(fileName);
    // The text is built fully in memory first; QSaveFile replaces the file only on a successful
    // commit, so a failed write leaves any existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw MemDataError(QStringLiteral("Cannot write file %1: %2").arg(fileName, file.errorString()));
}

void TMemData::LoadDelimitedFile(const QString& fileName)
{
    QFile file(fileName);
    // An unreadable file raises before the dataset is touched.
    if (!file.open(QIODevice::ReadOnly))
        throw MemDataError(QStringLiteral("Cannot open file %1: %2").arg(fileName, file.errorString()));
    QList<QByteArray> lines = file.readAll().split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    // One empty last line, from a final line break, is dropped; an empty file returns with the
    // dataset unchanged.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    if (lines.isEmpty())
        return;
    // "a;b;" gives a and b, while "a;;" keeps one empty piece after a.
    auto split = [this](const QByteArray& line) {
        QList<QByteArray> pieces = line.split(m_textDelimiter);
        if (pieces.size() > 1 && pieces.back().isEmpty())
            pieces.pop_back(); // text after a trailing delimiter is not a piece
        return pieces;
    };
    m_loading = true;
    DisableControls();
    // A failed load still leaves the dataset usable: flag cleared, controls enabled, no insert open.
    LoadingScope scope(*this);
    try {
        Close();
        Open();
        std::vector<TField*> columns;
        for (const QByteArray& name : split(lines.front())) {
            TField* field = FindField(decodeSingleByteText(name.constData(), static_cast<int>(name.size())));
            // Unknown names and calculated, lookup and blob fields map to null, so their column is
            // read and skipped.
            if (field &&
                (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup || field->IsBlob()))
                field = nullptr;
            columns.push_back(field);
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> pieces = split(lines[i]);
            if (pieces.size() > static_cast<qsizetype>(columns.size()))
                throw MemDataError(
                    QStringLiteral("%1, line %2: more values than field names").arg(fileName).arg(i + 1));
            Append();
            for (qsizetype k = 0; k < pieces.size(); ++k) {
                TField* field = columns[static_cast<size_t>(k)];
                // An empty value leaves the field as Append initialised it.
                if (field == nullptr || pieces[k].isEmpty())
                    continue;
                if (CharSizeOf(field->DataType()) == 1) {
                    std::vector<char> value = AllocFieldBuffer(*field);
                    // 1-byte texts are copied as stored, cut to whole characters that fit in
                    // Size().
                    const auto length = static_cast<int>(
                        ansiWholeCharsLength(pieces[k].constData(), pieces[k].size(), field->Size()));
                    CopyText(pieces[k].constData(), value.data(), length, field->DataType(), length);
                    field->SetData(value.data());
                } else {
                    field->SetText(
                        decodeSingleByteText(pieces[k].constData(), static_cast<int>(pieces[k].size())));
                }
            }
            Post();
        }
    } catch (...) {
        // The open append is cancelled, rows posted before it stay, the cursor goes to the first
        // row, and the error passes on.
        if (Active())
            Cancel();
        m_loading = false;
        if (Active())
            First();
        throw;
    }
    m_loading = false;
    First();
    Resort();
}

} // namespace nv
