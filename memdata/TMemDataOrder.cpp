// The in-memory dataset's ordering: typed comparison of stored values, the sort order by one
// field (applied to all rows, and kept row by row as records are posted), the filter list of the
// rows an OnFilterRecord handler accepts, and the upkeep of the index items.
//
// Rows stay in a total order: null values first in both directions, then the sorted field's
// values, then the hidden record number. Every move of a row or change of an indexed value marks
// the index items, so their row numbers never name the wrong rows.
#include "memdata/TMemData.h"

#include "memdata/TMemIndex.h"
#include "memdata/TMemIndexes.h"

#include <algorithm>

namespace nv {

namespace {

// Element k of the list becomes the element that stood at order[k].
template <typename T> void applyPermutation(std::vector<T>& list, const std::vector<qint32>& order)
{
    // Each index in order must be a valid position in list and should appear once; for example,
    // list {a,b,c} with order {2,0,1} becomes {c,a,b}.
    std::vector<T> sorted;
    sorted.reserve(list.size());
    for (const qint32 from : order)
        sorted.push_back(std::move(list[static_cast<size_t>(from)]));
    list = std::move(sorted);
}

// Moves one element and shifts those between by one place; for example, {a,b,c,d} becomes
// {a,c,d,b} for from 1 to 3, and {a,d,b,c} for from 3 to 1.
template <typename T> void moveEntry(std::vector<T>& list, int from, int to)
{
    if (from < to)
        std::rotate(list.begin() + from, list.begin() + from + 1, list.begin() + to + 1);
    else
        std::rotate(list.begin() + to, list.begin() + from, list.begin() + from + 1);
}

} // namespace

// ---- comparison ----------------------------------------------------------------------------

StoredValueComparer::Kind TMemData::comparerKindOf(TFieldType type)
{
    using Kind = StoredValueComparer::Kind;
    switch (type) {
    case ftString:
    case ftGuid:
        return Kind::Text8;
    case ftWideString:
        return Kind::Text16;
    case ftSmallint:
        return Kind::Int16;
    case ftWord:
        return Kind::UInt16;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
        return Kind::Int32;
    case ftLargeint:
        return Kind::Int64;
    case ftBoolean:
        return Kind::Boolean;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
        return Kind::Double;
    case ftBCD:
        return Kind::Bcd;
    // Types with no case, such as time stamps and FMTBcd, use AllEqual, so their values never
    // order rows.
    default:
        return Kind::AllEqual;
    }
}

int TMemData::CompareTypedValues(const void* a, const void* b, bool ignoreCase, const TMemField& column) const
{
    return StoredValueComparer::Compare(comparerKindOf(column.DataType()), a, b, ignoreCase,
                                        column.DataSize());
}

int TMemData::CompareFieldValues(const void* a, const void* b, const TMemField& column) const
{
    // Letter case follows the dataset's sort options, not any per-call option.
    return CompareTypedValues(a, b, (m_sortOptions & soCaseInsensitive) != 0, column);
}

int TMemData::CompareBuffers(const void* a, const void* b, const TField& field) const
{
    const TMemField* column = m_memFields.FindByField(&field);
    // A field with no stored column compares equal to everything.
    return column ? CompareFieldValues(a, b, *column) : 0;
}

RowOrder TMemData::orderFor(const TMemField& column, TMemSortOptions options) const
{
    // The comparer reads the value straight from a stored row, using the column's start within the
    // row and its data size.
    RowOrder::Column spec;
    spec.kind = comparerKindOf(column.DataType());
    spec.slotStart = column.compactStart();
    spec.dataSize = column.DataSize();
    spec.textAtOffset = column.isText();
    // The record id breaks ties only when it is a non-text ftInteger column; otherwise -1 is
    // passed in its place.
    const TMemField* recId = m_recIdField ? m_memFields.FindByField(m_recIdField) : nullptr;
    const bool recIdUsable = recId && recId->DataType() == ftInteger && !recId->isText();
    return RowOrder(spec, (options & soDesc) != 0, (options & soCaseInsensitive) != 0,
                    recIdUsable ? recId->compactStart() : -1);
}

// ---- sorting -------------------------------------------------------------------------------

void TMemData::ChangeSortedField(const QString& name)
{
    if (name == m_sortedFieldName) {
        // The same name: sort only when the field was not in effect (e.g. it was set while loading),
        // so the rows are never taken as sorted when they are not.
        TField* field = name.isEmpty() || !m_cursorOpen ? nullptr : FindField(name);
        // Nothing happens when the field is already the sorted one, cannot be found yet, or has no
        // stored column.
        if (field == m_sortedField || !field || !m_memFields.FindByField(field))
            return;
    }
    m_sortedFieldName = name;
    Resort();
}

void TMemData::ChangeSortOptions(TMemSortOptions options)
{
    // Unchanged options skip the resort, which would otherwise reorder all rows and return to the
    // first record.
    if (options == m_sortOptions)
        return;
    m_sortOptions = options;
    Resort();
}

std::vector<qint32> TMemData::SortRows(std::vector<const char*>& rows, const TMemField& column,
                                       TMemSortOptions options, std::vector<qint32>* parallel) const
{
    std::vector<qint32> order = orderFor(column, options).sortPermutation(rows);
    applyPermutation(rows, order);
    // The parallel list is permuted only when it lines up with rows one for one; the order is
    // returned so callers can permute other lists the same way.
    if (parallel && parallel->size() == rows.size())
        applyPermutation(*parallel, order);
    return order;
}

void TMemData::Resort()
{
    // Cleared first, so on every early return (loading, closed cursor, unknown field) the rows are
    // not taken as sorted.
    m_sortedField = nullptr;
    if (m_loading || !m_cursorOpen)
        return;
    TField* field = m_sortedFieldName.isEmpty() ? nullptr : FindField(m_sortedFieldName);
    const TMemField* column = field ? m_memFields.FindByField(field) : nullptr;
    if (!column)
        return;
    // An edit in progress is posted first, so it lands in its own row, not in whichever row
    // takes its index.
    if (State() == dsEdit || State() == dsInsert)
        CheckBrowseMode();
    m_sortedField = field;
    std::vector<char*>& rows = m_memFields.Rows();
    const std::vector<qint32> order =
        orderFor(*column, m_sortOptions).sortPermutation(std::vector<const char*>(rows.begin(), rows.end()));
    applyPermutation(rows, order);
    // The record-id and blob lists follow only when their size matches the row count, so row k and
    // entry k keep naming the same record.
    if (m_recordIds.size() == rows.size())
        applyPermutation(m_recordIds, order);
    if (!m_blobList.empty() && m_blobList.size() == rows.size())
        applyPermutation(m_blobList, order);
    // Row numbers held by index items and the filter list are stale after the reorder;
    // UpdateFilters rebuilds the filter list and moves to the first record.
    m_indexes->MarkDirty();
    UpdateFilters();
}

bool TMemData::FindInSorted(const std::vector<const char*>& rows, const TField& field,
                            TMemSortOptions options, const void* key, int& position) const
{
    position = -1;
    const TMemField* column = m_memFields.FindByField(&field);
    if (rows.empty() || !column)
        return false;
    const RowOrder order = orderFor(*column, options);
    const RowOrder::Place place = order.FindInSorted(
        static_cast<qsizetype>(rows.size()), [&rows](qsizetype i) { return rows[static_cast<size_t>(i)]; },
        key);
    // The position comes from the search result even when found is false.
    position = static_cast<int>(place.position);
    return place.found;
}

bool TMemData::FindSortedPosition(const void* key, TMemSortOptions options, int& position) const
{
    position = -1;
    // Without a sorted field, storage order is not the sort order, so no binary search is
    // possible.
    if (m_loading || !m_sortedField)
        return false;
    const TMemField* column = m_memFields.FindByField(m_sortedField);
    if (!column || !m_memFields.hasRowList() || m_memFields.RecordCount() == 0)
        return false;
    const std::vector<char*>& rows = const_cast<TMemFields&>(m_memFields).Rows();
    const RowOrder order = orderFor(*column, options);
    const RowOrder::Place place = order.FindInSorted(
        static_cast<qsizetype>(rows.size()), [&rows](qsizetype i) { return rows[static_cast<size_t>(i)]; },
        key);
    position = static_cast<int>(place.position);
    return place.found;
}

bool TMemData::sortedValueChanged()
{
    RecordBuffer* buffer = ActiveBuffer();
    if (!buffer || m_currentRow < 0 || m_currentRow >= m_memFields.RecordCount())
        return false;
    // Called before the edit is stored: the index items whose value changes are marked now,
    // while the old value can still be seen.
    m_indexes->RecordChanging(buffer->data(), m_currentRow);
    const TMemField* column = m_sortedField ? m_memFields.FindByField(m_sortedField) : nullptr;
    if (!column)
        return false;
    // A nonzero result means the edit moved the value, so the row may have to change places;
    // letter case follows the sort options.
    return CompareFieldValues(column->DataPointerIn(buffer->data()), column->DataPointerAt(m_currentRow),
                              *column) != 0;
}

void TMemData::MoveRecordToSortedPlace()
{
    const int count = m_memFields.hasRowList() ? m_memFields.RecordCount() : 0;
    // With fewer than two rows, or no valid current row, there is no other place for the row to
    // go.
    if (m_loading || !m_cursorOpen || !m_sortedField || count < 2 || m_currentRow < 0 ||
        m_currentRow >= count)
        return;
    const TMemField* column = m_memFields.FindByField(m_sortedField);
    if (!column)
        return;
    const std::vector<char*>& rows = m_memFields.Rows();
    const RowOrder order = orderFor(*column, m_sortOptions);
    const int cur = m_currentRow;
    // placeOf gives the index the current row must take among the other rows in the order; equal
    // to cur means it is already in place.
    const int target = static_cast<int>(order.placeOf(
        count, [&rows](qsizetype i) { return rows[static_cast<size_t>(i)]; }, cur));
    if (target == cur)
        return;
    // The row and every aligned list move the same way, so the cursor, ids, blobs and filter
    // entries still name the same record.
    m_memFields.moveRow(cur, target);
    if (m_recordIds.size() == static_cast<size_t>(count))
        moveEntry(m_recordIds, cur, target);
    if (m_blobList.size() == static_cast<size_t>(count))
        moveEntry(m_blobList, cur, target);
    if (m_filterInEffect)
        ShiftFilterList(cur, target);
    m_currentRow = target;
    // Any row between cur and target has shifted by one, so index row numbers are marked stale.
    m_indexes->MarkDirty();
}

void TMemData::ShiftFilterList(int from, int to)
{
    // Renumber the entries for the rows that moved by one, then put the moved row's entry back
    // in ascending place; the filter position follows the entries it pointed at.
    qsizetype moved = -1;
    // For example, filter {1,3,4} with from 0 and to 2 gives {3,2,4}; the moved entry 3 is then
    // reinserted to give {2,3,4}, which holds new rows 1, 2 and 3.
    for (size_t i = 0; i < m_filterList.size(); ++i) {
        const int row = m_filterList[i] - 1;
        if (row == from) {
            m_filterList[i] = to + 1;
            moved = static_cast<qsizetype>(i);
        } else if (from < to && row > from && row <= to) {
            --m_filterList[i];
        } else if (from > to && row >= to && row < from) {
            ++m_filterList[i];
        }
    }
    if (moved < 0)
        return;
    const qint32 entry = m_filterList[static_cast<size_t>(moved)];
    m_filterList.erase(m_filterList.begin() + moved);
    const auto place = std::lower_bound(m_filterList.begin(), m_filterList.end(), entry);
    const qsizetype newIndex = place - m_filterList.begin();
    m_filterList.insert(place, entry);
    // A position on the moved entry follows it; a position between the old and new places shifts
    // by one to stay on the same entry.
    if (m_filterPosition == moved)
        m_filterPosition = static_cast<int>(newIndex);
    else if (moved < m_filterPosition && m_filterPosition <= newIndex)
        --m_filterPosition;
    else if (newIndex <= m_filterPosition && m_filterPosition < moved)
        ++m_filterPosition;
}

void TMemData::RecordChanged(bool sortedValueChanged)
{
    // The row is moved before the filter check, because FilterCurrentRecord removes the entry at
    // the current filter position.
    if (m_sortedField != nullptr && sortedValueChanged)
        MoveRecordToSortedPlace();
    FilterCurrentRecord();
    // An edit updates the index items for one row; any other state, such as an insert, marks them
    // all through AttachFields.
    if (State() == dsEdit)
        indexesRecordChanged(m_currentRow);
    else
        indexesMarkDirty();
}

// ---- filtering -----------------------------------------------------------------------------

bool TMemData::IsFiltering() const
{
    // Filtering needs both a handler and the Filtered flag; either alone leaves every row visible.
    return OnFilterRecord() && Filtered();
}

void TMemData::SetFiltered(bool filtered)
{
    // The change is measured before the base class updates the flag.
    const bool changed = filtered != Filtered();
    TDataSet::SetFiltered(filtered);
    if (changed)
        UpdateFilters();
}

void TMemData::SetOnFilterRecord(TFilterRecordEvent handler)
{
    TDataSet::SetOnFilterRecord(std::move(handler));
    UpdateFilters();
}

void TMemData::UpdateFilters()
{
    // While opening there is no record buffer yet and no row to ask about.
    if (!Active() || State() == dsOpening || !ActiveBuffer())
        return;
    // Controls are disabled only if they are not already, and the guard's destructor re-enables
    // them even when the handler throws.
    const bool disable = !ControlsDisabled();
    if (disable)
        DisableControls();
    struct Controls
    {
        TMemData& data;
        bool enable;
        ~Controls()
        {
            if (enable)
                data.EnableControls();
        }
    } controls{*this, disable};
    // Pending edits are posted before the rows are walked, because the walk moves the current row.
    CheckBrowseMode();
    m_filterList.clear();
    const int count = m_memFields.RecordCount();
    if (IsFiltering()) {
        // Cleared during the walk so that m_currentRow names a raw row, not an entry in the
        // half-built list.
        m_filterInEffect = false;
        const TFilterRecordEvent handler = OnFilterRecord();
        for (int row = 0; row < count; ++row) {
            m_currentRow = row;
            Resync();
            bool accept = true;
            handler(*this, accept);
            // Entries are 1-based row numbers in ascending order, since rows are visited in order.
            if (accept)
                m_filterList.push_back(row + 1);
        }
    }
    ClearBuffers();
    m_filterInEffect =
        IsFiltering() || (!m_filterList.empty() && static_cast<int>(m_filterList.size()) != count);
    // The cursor starts again at the first visible row, since the old position may no longer be
    // visible.
    First();
}

void TMemData::FilterCurrentRecord()
{
    if (!IsFiltering())
        return;
    bool accept = true;
    OnFilterRecord()(*this, accept);
    // A rejected current record loses its entry; the position is unchanged and now names the next
    // entry.
    if (!accept && m_filterPosition >= 0 && m_filterPosition < static_cast<int>(m_filterList.size())) {
        m_filterList.erase(m_filterList.begin() + m_filterPosition);
        m_filterInEffect = true;
    }
}

void TMemData::AddToFilterList()
{
    if (!IsFiltering())
        return;
    // A negative filter position is treated as 0, so the new row goes first.
    const int pos = std::max(m_filterPosition, 0);
    if (pos < static_cast<int>(m_filterList.size())) {
        // The new row's number goes in at the position, and each later entry is raised by one.
        m_filterList.insert(m_filterList.begin() + pos, m_currentRow + 1);
        m_filterPosition = pos;
        for (size_t i = static_cast<size_t>(pos) + 1; i < m_filterList.size(); ++i)
            ++m_filterList[i];
    } else {
        // The new entry is appended at the end, with a negative current row stored as row 0 (entry
        // 1).
        m_filterList.push_back(std::max(m_currentRow, 0) + 1);
        m_filterPosition = static_cast<int>(m_filterList.size()) - 1;
    }
}

// ---- index items ---------------------------------------------------------------------------

void TMemData::indexesMarkDirty()
{
    m_indexes->AttachFields();
}

void TMemData::indexesRecordRemoved(int row)
{
    m_indexes->RecordRemoved(row);
}

void TMemData::indexesRecordChanged(int row)
{
    m_indexes->RecordChanged(row);
}

void TMemData::AssignIndexes(const TMemIndexes& source)
{
    m_indexes->Assign(source);
}

bool TMemData::IsIndexedField(const TField* field) const
{
    // A null field is never indexed; otherwise a field counts if it is the sorted field or has an
    // index item.
    return field && (field == m_sortedField || m_indexes->FindByField(field));
}

} // namespace nv
