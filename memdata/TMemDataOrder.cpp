// The dataset's ordering hooks in their plain form: no sort order, no filter and no index items.
// Sorting, searching, filtering and index items replace these bodies; the cursor and editing code
// calls them at the points where the row order or the visible rows may change.
#include "memdata/TMemData.h"

namespace nv {

bool TMemData::IsFiltering() const
{
    return OnFilterRecord() && Filtered();
}

void TMemData::Resort()
{
    // No sort order is applied yet, so no field is in effect as the sorted field.
    sortedField_ = nullptr;
}

void TMemData::UpdateFilters()
{
    if (!Active())
        return;
    filterList_.clear();
    filterInEffect_ = false;
}

void TMemData::FilterCurrentRecord() {}

int TMemData::LocateRecNo(const QVariant&, const QString&)
{
    return -1;
}

void TMemData::AddToFilterList() {}

void TMemData::MoveRecordToSortedPlace() {}

bool TMemData::SortedValueChanged()
{
    return false;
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

void TMemData::IndexesMarkDirty() {}

void TMemData::IndexesRecordRemoved(int) {}

void TMemData::IndexesRecordChanged(int) {}

} // namespace nv
