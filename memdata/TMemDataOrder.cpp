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
    std::vector<T> sorted;
    sorted.reserve(list.size());
    for (const qint32 from : order)
        sorted.push_back(std::move(list[static_cast<size_t>(from)]));
    list = std::move(sorted);
}

template <typename T> void moveEntry(std::vector<T>& list, int from, int to)
{
    if (from < to)
        std::rotate(list.begin() + from, list.begin() + from + 1, list.begin() + to + 1);
    else
        std::rotate(list.begin() + to, list.begin() + from, list.begin() + from + 1);
}

} // namespace

// ---- comparison ----------------------------------------------------------------------------

StoredValueComparer::Kind TMemData::ComparerKindOf(TFieldType type)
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
    default:
        return Kind::AllEqual;
    }
}

int TMemData::CompareTypedValues(const void* a, const void* b, bool ignoreCase, const TMemField& column) const
{
    return StoredValueComparer::Compare(ComparerKindOf(column.DataType()), a, b, ignoreCase,
                                        column.DataSize());
}

int TMemData::CompareFieldValues(const void* a, const void* b, const TMemField& column) const
{
    return CompareTypedValues(a, b, (sortOptions_ & soCaseInsensitive) != 0, column);
}

int TMemData::CompareBuffers(const void* a, const void* b, const TField& field) const
{
    const TMemField* column = memFields_.FindByField(&field);
    return column ? CompareFieldValues(a, b, *column) : 0;
}

RowOrder TMemData::OrderFor(const TMemField& column, TMemSortOptions options) const
{
    RowOrder::Column spec;
    spec.kind = ComparerKindOf(column.DataType());
    spec.slotStart = column.CompactStart();
    spec.dataSize = column.DataSize();
    spec.textAtOffset = column.IsText();
    const TMemField* recId = recIdField_ ? memFields_.FindByField(recIdField_) : nullptr;
    const bool recIdUsable = recId && recId->DataType() == ftInteger && !recId->IsText();
    return RowOrder(spec, (options & soDesc) != 0, (options & soCaseInsensitive) != 0,
                    recIdUsable ? recId->CompactStart() : -1);
}

// ---- sorting -------------------------------------------------------------------------------

void TMemData::ChangeSortedField(const QString& name)
{
    if (name == sortedFieldName_) {
        // The same name: sort only when the field was not in effect (e.g. it was set while loading),
        // so the rows are never taken as sorted when they are not.
        TField* field = name.isEmpty() || !cursorOpen_ ? nullptr : FindField(name);
        if (field == sortedField_ || !field || !memFields_.FindByField(field))
            return;
    }
    sortedFieldName_ = name;
    Resort();
}

void TMemData::ChangeSortOptions(TMemSortOptions options)
{
    if (options == sortOptions_)
        return;
    sortOptions_ = options;
    Resort();
}

std::vector<qint32> TMemData::SortRows(std::vector<const char*>& rows, const TMemField& column,
                                       TMemSortOptions options, std::vector<qint32>* parallel) const
{
    std::vector<qint32> order = OrderFor(column, options).sortPermutation(rows);
    applyPermutation(rows, order);
    if (parallel && parallel->size() == rows.size())
        applyPermutation(*parallel, order);
    return order;
}

void TMemData::Resort()
{
    sortedField_ = nullptr;
    if (loading_ || !cursorOpen_)
        return;
    TField* field = sortedFieldName_.isEmpty() ? nullptr : FindField(sortedFieldName_);
    const TMemField* column = field ? memFields_.FindByField(field) : nullptr;
    if (!column)
        return;
    // An edit in progress is posted first, so it lands in its own row, not in whichever row
    // takes its index.
    if (State() == dsEdit || State() == dsInsert)
        CheckBrowseMode();
    sortedField_ = field;
    std::vector<char*>& rows = memFields_.Rows();
    const std::vector<qint32> order =
        OrderFor(*column, sortOptions_).sortPermutation(std::vector<const char*>(rows.begin(), rows.end()));
    applyPermutation(rows, order);
    if (recordIds_.size() == rows.size())
        applyPermutation(recordIds_, order);
    if (!blobList_.empty() && blobList_.size() == rows.size())
        applyPermutation(blobList_, order);
    indexes_->MarkDirty();
    UpdateFilters();
}

bool TMemData::FindInSorted(const std::vector<const char*>& rows, const TField& field,
                            TMemSortOptions options, const void* key, int& position) const
{
    position = -1;
    const TMemField* column = memFields_.FindByField(&field);
    if (rows.empty() || !column)
        return false;
    const RowOrder order = OrderFor(*column, options);
    const RowOrder::Place place = order.FindInSorted(
        static_cast<qsizetype>(rows.size()), [&rows](qsizetype i) { return rows[static_cast<size_t>(i)]; },
        key);
    position = static_cast<int>(place.position);
    return place.found;
}

bool TMemData::FindSortedPosition(const void* key, TMemSortOptions options, int& position) const
{
    position = -1;
    if (loading_ || !sortedField_)
        return false;
    const TMemField* column = memFields_.FindByField(sortedField_);
    if (!column || !memFields_.HasRowList() || memFields_.RecordCount() == 0)
        return false;
    const std::vector<char*>& rows = const_cast<TMemFields&>(memFields_).Rows();
    const RowOrder order = OrderFor(*column, options);
    const RowOrder::Place place = order.FindInSorted(
        static_cast<qsizetype>(rows.size()), [&rows](qsizetype i) { return rows[static_cast<size_t>(i)]; },
        key);
    position = static_cast<int>(place.position);
    return place.found;
}

bool TMemData::SortedValueChanged()
{
    RecordBuffer* buffer = ActiveBuffer();
    if (!buffer || currentRow_ < 0 || currentRow_ >= memFields_.RecordCount())
        return false;
    // Called before the edit is stored: the index items whose value changes are marked now,
    // while the old value can still be seen.
    indexes_->RecordChanging(buffer->data(), currentRow_);
    const TMemField* column = sortedField_ ? memFields_.FindByField(sortedField_) : nullptr;
    if (!column)
        return false;
    return CompareFieldValues(column->DataPointerIn(buffer->data()), column->DataPointerAt(currentRow_),
                              *column) != 0;
}

void TMemData::MoveRecordToSortedPlace()
{
    const int count = memFields_.HasRowList() ? memFields_.RecordCount() : 0;
    if (loading_ || !cursorOpen_ || !sortedField_ || count < 2 || currentRow_ < 0 || currentRow_ >= count)
        return;
    const TMemField* column = memFields_.FindByField(sortedField_);
    if (!column)
        return;
    const std::vector<char*>& rows = memFields_.Rows();
    const RowOrder order = OrderFor(*column, sortOptions_);
    const int cur = currentRow_;
    const int target = static_cast<int>(order.placeOf(
        count, [&rows](qsizetype i) { return rows[static_cast<size_t>(i)]; }, cur));
    if (target == cur)
        return;
    memFields_.MoveRow(cur, target);
    if (recordIds_.size() == static_cast<size_t>(count))
        moveEntry(recordIds_, cur, target);
    if (blobList_.size() == static_cast<size_t>(count))
        moveEntry(blobList_, cur, target);
    if (filterInEffect_)
        ShiftFilterList(cur, target);
    currentRow_ = target;
    indexes_->MarkDirty();
}

void TMemData::ShiftFilterList(int from, int to)
{
    // Renumber the entries for the rows that moved by one, then put the moved row's entry back
    // in ascending place; the filter position follows the entries it pointed at.
    qsizetype moved = -1;
    for (size_t i = 0; i < filterList_.size(); ++i) {
        const int row = filterList_[i] - 1;
        if (row == from) {
            filterList_[i] = to + 1;
            moved = static_cast<qsizetype>(i);
        } else if (from < to && row > from && row <= to) {
            --filterList_[i];
        } else if (from > to && row >= to && row < from) {
            ++filterList_[i];
        }
    }
    if (moved < 0)
        return;
    const qint32 entry = filterList_[static_cast<size_t>(moved)];
    filterList_.erase(filterList_.begin() + moved);
    const auto place = std::lower_bound(filterList_.begin(), filterList_.end(), entry);
    const qsizetype newIndex = place - filterList_.begin();
    filterList_.insert(place, entry);
    if (filterPosition_ == moved)
        filterPosition_ = static_cast<int>(newIndex);
    else if (moved < filterPosition_ && filterPosition_ <= newIndex)
        --filterPosition_;
    else if (newIndex <= filterPosition_ && filterPosition_ < moved)
        ++filterPosition_;
}

void TMemData::RecordChanged(bool sortedValueChanged)
{
    if (sortedField_ != nullptr && sortedValueChanged)
        MoveRecordToSortedPlace();
    FilterCurrentRecord();
    if (State() == dsEdit)
        IndexesRecordChanged(currentRow_);
    else
        IndexesMarkDirty();
}

// ---- filtering -----------------------------------------------------------------------------

bool TMemData::IsFiltering() const
{
    return OnFilterRecord() && Filtered();
}

void TMemData::SetFiltered(bool filtered)
{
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
    CheckBrowseMode();
    filterList_.clear();
    const int count = memFields_.RecordCount();
    if (IsFiltering()) {
        filterInEffect_ = false;
        const TFilterRecordEvent handler = OnFilterRecord();
        for (int row = 0; row < count; ++row) {
            currentRow_ = row;
            Resync();
            bool accept = true;
            handler(*this, accept);
            if (accept)
                filterList_.push_back(row + 1);
        }
    }
    ClearBuffers();
    filterInEffect_ =
        IsFiltering() || (!filterList_.empty() && static_cast<int>(filterList_.size()) != count);
    First();
}

void TMemData::FilterCurrentRecord()
{
    if (!IsFiltering())
        return;
    bool accept = true;
    OnFilterRecord()(*this, accept);
    if (!accept && filterPosition_ >= 0 && filterPosition_ < static_cast<int>(filterList_.size())) {
        filterList_.erase(filterList_.begin() + filterPosition_);
        filterInEffect_ = true;
    }
}

void TMemData::AddToFilterList()
{
    if (!IsFiltering())
        return;
    const int pos = std::max(filterPosition_, 0);
    if (pos < static_cast<int>(filterList_.size())) {
        filterList_.insert(filterList_.begin() + pos, currentRow_ + 1);
        filterPosition_ = pos;
        for (size_t i = static_cast<size_t>(pos) + 1; i < filterList_.size(); ++i)
            ++filterList_[i];
    } else {
        filterList_.push_back(std::max(currentRow_, 0) + 1);
        filterPosition_ = static_cast<int>(filterList_.size()) - 1;
    }
}

// ---- index items ---------------------------------------------------------------------------

void TMemData::IndexesMarkDirty()
{
    indexes_->AttachFields();
}

void TMemData::IndexesRecordRemoved(int row)
{
    indexes_->RecordRemoved(row);
}

void TMemData::IndexesRecordChanged(int row)
{
    indexes_->RecordChanged(row);
}

void TMemData::AssignIndexes(const TMemIndexes& source)
{
    indexes_->Assign(source);
}

bool TMemData::IsIndexedField(const TField* field) const
{
    return field && (field == sortedField_ || indexes_->FindByField(field));
}

} // namespace nv
