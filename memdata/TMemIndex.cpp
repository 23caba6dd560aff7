// An index item of the in-memory dataset; see TMemIndex.h.
#include "memdata/TMemIndex.h"

#include "memdata/MemDataError.h"
#include "memdata/TMemIndexes.h"

#include <algorithm>
#include <numeric>

namespace nv {

TMemIndex::TMemIndex(TMemIndexes* collection) : m_collection(collection) {}

// Null when the item has no collection, so callers that use the dataset must have one.
TMemData* TMemIndex::MemData() const
{
    return m_collection ? m_collection->Owner() : nullptr;
}

// Going through the write methods makes each change mark the item for rebuilding.
void TMemIndex::Assign(const TMemIndex& source)
{
    if (&source == this)
        return;
    AssignFieldName(source.FieldName());
    ChangeSortOptions(source.SortOptions());
}

void TMemIndex::AssignFieldName(const QString& name)
{
    TMemData* data = MemData();
    if (data && data->isReadingStoredForm()) {
        m_loadedFieldName = name;
        return;
    }
    // The same name (ignoring case) that is already bound, or an empty name, changes nothing.
    if (name.compare(m_fieldName, Qt::CaseInsensitive) == 0 && (m_field || name.isEmpty()))
        return;
    // A bound name takes the field's own spelling; for example, "name" becomes "Name". An unknown
    // name is kept as given, with no field.
    TField* field = data ? data->FieldByName(name) : nullptr;
    m_field = field;
    m_fieldName = field ? field->FieldName() : name;
    SetDirty(true);
}

void TMemIndex::ChangeSortOptions(TMemSortOptions options)
{
    if (options == m_sortOptions)
        return;
    m_sortOptions = options;
    SetDirty(true);
}

void TMemIndex::bindField(TField* field)
{
    m_field = field;
    SetDirty(true);
}

// Clearing the mark on an unbound item is ignored. Setting the mark releases all sorted data, so a
// marked item holds no stale rows.
void TMemIndex::SetDirty(bool value)
{
    if (!value && !m_field)
        value = true; // an unbound item is never in use
    if (value == m_needsRebuild)
        return;
    m_needsRebuild = value;
    if (value) {
        m_sortedRows.clear();
        m_rowNumbers.clear();
        m_positionOfRow.clear();
        m_orderKeys.clear();
        m_nullCount = 0;
    }
}

RowOrder TMemIndex::orderFor(const TMemField& column) const
{
    return MemData()->orderFor(column, m_sortOptions);
}

// The item stays marked when its field has no column or there is no row list, and every search
// then finds nothing.
void TMemIndex::Prepare()
{
    if (!m_needsRebuild || !m_field)
        return;
    m_rowNumbers.clear();
    TMemData* data = MemData();
    const TMemField* column = data->memFields().FindByField(m_field);
    if (!column || !data->memFields().hasRowList())
        return;
    // Rows() stores any pending row first, so the index covers it.
    const std::vector<char*>& rows = data->memFields().Rows();
    m_sortedRows.assign(rows.begin(), rows.end());
    m_rowNumbers.resize(rows.size());
    // The row numbers start as 0..n-1 and are permuted together with the rows by SortRows.
    std::iota(m_rowNumbers.begin(), m_rowNumbers.end(), 0);
    const RowOrder order = orderFor(*column);
    std::vector<quint64> keysByRow;
    m_nullCount = 0;
    // Keys are computed by original row index before sorting, then placed in sorted order through
    // the row numbers. For example, keys [30, 10, 20] sorted to row numbers [1, 2, 0] give order
    // keys [10, 20, 30] and positions {0: 2, 1: 0, 2: 1}.
    if (order.hasOrderKeys()) {
        keysByRow.resize(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const char* value = order.valueOf(rows[i]);
            keysByRow[i] = value ? order.orderKeyOf(value) : 0;
            m_nullCount += value == nullptr;
        }
    }
    data->SortRows(m_sortedRows, *column, m_sortOptions, &m_rowNumbers);
    m_orderKeys.resize(keysByRow.size());
    for (size_t i = 0; i < keysByRow.size(); ++i)
        m_orderKeys[i] = keysByRow[static_cast<size_t>(m_rowNumbers[i])];
    m_positionOfRow.resize(m_rowNumbers.size());
    for (size_t i = 0; i < m_rowNumbers.size(); ++i)
        m_positionOfRow[static_cast<size_t>(m_rowNumbers[i])] = static_cast<qint32>(i);
    m_needsRebuild = false;
}

// If the item is still marked after Prepare, the range stays empty.
void TMemIndex::equalRange(const void* key, qsizetype& first, qsizetype& last)
{
    first = last = 0;
    Prepare();
    if (m_needsRebuild)
        return;
    const TMemField* column = MemData()->memFields().FindByField(m_field);
    const RowOrder order = orderFor(*column);
    const qsizetype count = static_cast<qsizetype>(m_sortedRows.size());
    if (order.hasOrderKeys() && m_orderKeys.size() == m_sortedRows.size()) {
        // A null key matches exactly the leading null entries, [0, m_nullCount).
        if (!key) {
            last = m_nullCount;
            return;
        }
        const quint64 k = order.orderKeyOf(key);
        // The search starts after the null entries, so a real key whose order key equals the
        // nulls' placeholder 0 does not match them. For example, with keys [null, null, 5, 7, 7,
        // 9], key 7 gives the range [3, 5).
        const auto keysBegin = m_orderKeys.begin() + m_nullCount;
        // One binary search; equal keys are few, so the run is walked.
        auto end = std::lower_bound(keysBegin, m_orderKeys.end(), k);
        first = end - m_orderKeys.begin();
        while (end != m_orderKeys.end() && *end == k)
            ++end;
        last = end - m_orderKeys.begin();
        return;
    }
    // Without order keys, the search compares rows directly, and the equal run is walked forward
    // from the found position.
    const auto rowAt = [this](qsizetype i) { return m_sortedRows[static_cast<size_t>(i)]; };
    const RowOrder::Place place = order.FindInSorted(count, rowAt, key);
    first = last = place.position;
    if (!place.found)
        return;
    while (last < count && order.compareKeyWithRow(key, rowAt(last)) == 0)
        ++last;
}

bool TMemIndex::Find(const void* key, int& rowIndex)
{
    qsizetype first = 0, last = 0;
    equalRange(key, first, last);
    rowIndex = first < last ? rowNumberAt(first) : -1;
    return rowIndex >= 0;
}

// A changed row count means rows were added or removed since the build, so positions are no longer
// trustworthy and the item is marked.
void TMemIndex::CheckOrder(int row)
{
    if (m_needsRebuild)
        return;
    TMemData* data = MemData();
    const TMemField* column = m_field ? data->memFields().FindByField(m_field) : nullptr;
    const int rowCount = data->memFields().RecordCount();
    if (!column || row < 0 || row >= rowCount || m_sortedRows.size() != static_cast<size_t>(rowCount)) {
        MakeDirty();
        return;
    }
    const size_t at = static_cast<size_t>(m_positionOfRow[static_cast<size_t>(row)]);
    const char* block = data->memFields().Rows()[static_cast<size_t>(row)];
    m_sortedRows[at] = block;
    const RowOrder order = orderFor(*column);
    // Strict comparisons mean a value equal to a neighbour also marks the item.
    const bool afterPrevious = at == 0 || order.CompareRows(m_sortedRows[at - 1], block) < 0;
    const bool beforeNext =
        at + 1 == m_sortedRows.size() || order.CompareRows(block, m_sortedRows[at + 1]) < 0;
    if (!afterPrevious || !beforeNext)
        MakeDirty();
}

// The remembered name is cleared before it is applied, so a second call does nothing.
void TMemIndex::ApplyLoadedFieldName()
{
    if (m_loadedFieldName.isEmpty())
        return;
    const QString name = m_loadedFieldName;
    m_loadedFieldName.clear();
    AssignFieldName(name);
}

} // namespace nv
