// An index item of the in-memory dataset; see TMemIndex.h.
#include "memdata/TMemIndex.h"

#include "memdata/MemDataError.h"
#include "memdata/TMemIndexes.h"

#include <algorithm>
#include <numeric>

namespace nv {

TMemIndex::TMemIndex(TMemIndexes* collection) : collection_(collection) {}

TMemData* TMemIndex::MemData() const
{
    return collection_ ? collection_->Owner() : nullptr;
}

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
    if (data && data->IsReadingStoredForm()) {
        loadedFieldName_ = name;
        return;
    }
    if (name.compare(fieldName_, Qt::CaseInsensitive) == 0 && (field_ || name.isEmpty()))
        return;
    TField* field = data ? data->FieldByName(name) : nullptr;
    field_ = field;
    fieldName_ = field ? field->FieldName() : name;
    SetDirty(true);
}

void TMemIndex::ChangeSortOptions(TMemSortOptions options)
{
    if (options == sortOptions_)
        return;
    sortOptions_ = options;
    SetDirty(true);
}

void TMemIndex::BindField(TField* field)
{
    field_ = field;
    SetDirty(true);
}

void TMemIndex::SetDirty(bool value)
{
    if (!value && !field_)
        value = true; // an unbound item is never in use
    if (value == needsRebuild_)
        return;
    needsRebuild_ = value;
    if (value) {
        sortedRows_.clear();
        rowNumbers_.clear();
        positionOfRow_.clear();
        orderKeys_.clear();
        nullCount_ = 0;
    }
}

RowOrder TMemIndex::OrderFor(const TMemField& column) const
{
    return MemData()->OrderFor(column, sortOptions_);
}

void TMemIndex::Prepare()
{
    if (!needsRebuild_ || !field_)
        return;
    rowNumbers_.clear();
    TMemData* data = MemData();
    const TMemField* column = data->MemFields().FindByField(field_);
    if (!column || !data->MemFields().HasRowList())
        return;
    const std::vector<char*>& rows = data->MemFields().Rows();
    sortedRows_.assign(rows.begin(), rows.end());
    rowNumbers_.resize(rows.size());
    std::iota(rowNumbers_.begin(), rowNumbers_.end(), 0);
    const RowOrder order = OrderFor(*column);
    std::vector<quint64> keysByRow;
    nullCount_ = 0;
    if (order.hasOrderKeys()) {
        keysByRow.resize(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const char* value = order.valueOf(rows[i]);
            keysByRow[i] = value ? order.orderKeyOf(value) : 0;
            nullCount_ += value == nullptr;
        }
    }
    data->SortRows(sortedRows_, *column, sortOptions_, &rowNumbers_);
    orderKeys_.resize(keysByRow.size());
    for (size_t i = 0; i < keysByRow.size(); ++i)
        orderKeys_[i] = keysByRow[static_cast<size_t>(rowNumbers_[i])];
    positionOfRow_.resize(rowNumbers_.size());
    for (size_t i = 0; i < rowNumbers_.size(); ++i)
        positionOfRow_[static_cast<size_t>(rowNumbers_[i])] = static_cast<qint32>(i);
    needsRebuild_ = false;
}

void TMemIndex::EqualRange(const void* key, qsizetype& first, qsizetype& last)
{
    first = last = 0;
    Prepare();
    if (needsRebuild_)
        return;
    const TMemField* column = MemData()->MemFields().FindByField(field_);
    const RowOrder order = OrderFor(*column);
    const qsizetype count = static_cast<qsizetype>(sortedRows_.size());
    if (order.hasOrderKeys() && orderKeys_.size() == sortedRows_.size()) {
        if (!key) {
            last = nullCount_;
            return;
        }
        const quint64 k = order.orderKeyOf(key);
        const auto keysBegin = orderKeys_.begin() + nullCount_;
        // One binary search; equal keys are few, so the run is walked.
        auto end = std::lower_bound(keysBegin, orderKeys_.end(), k);
        first = end - orderKeys_.begin();
        while (end != orderKeys_.end() && *end == k)
            ++end;
        last = end - orderKeys_.begin();
        return;
    }
    const auto rowAt = [this](qsizetype i) { return sortedRows_[static_cast<size_t>(i)]; };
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
    EqualRange(key, first, last);
    rowIndex = first < last ? RowNumberAt(first) : -1;
    return rowIndex >= 0;
}

void TMemIndex::CheckOrder(int row)
{
    if (needsRebuild_)
        return;
    TMemData* data = MemData();
    const TMemField* column = field_ ? data->MemFields().FindByField(field_) : nullptr;
    const int rowCount = data->MemFields().RecordCount();
    if (!column || row < 0 || row >= rowCount || sortedRows_.size() != static_cast<size_t>(rowCount)) {
        MakeDirty();
        return;
    }
    const size_t at = static_cast<size_t>(positionOfRow_[static_cast<size_t>(row)]);
    const char* block = data->MemFields().Rows()[static_cast<size_t>(row)];
    sortedRows_[at] = block;
    const RowOrder order = OrderFor(*column);
    const bool afterPrevious = at == 0 || order.CompareRows(sortedRows_[at - 1], block) < 0;
    const bool beforeNext = at + 1 == sortedRows_.size() || order.CompareRows(block, sortedRows_[at + 1]) < 0;
    if (!afterPrevious || !beforeNext)
        MakeDirty();
}

void TMemIndex::ApplyLoadedFieldName()
{
    if (loadedFieldName_.isEmpty())
        return;
    const QString name = loadedFieldName_;
    loadedFieldName_.clear();
    AssignFieldName(name);
}

} // namespace nv
