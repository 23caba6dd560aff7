// The index items of one in-memory dataset; see TMemIndexes.h.
#include "memdata/TMemIndexes.h"

#include "memdata/TMemIndex.h"

namespace nv {

TMemIndexes::TMemIndexes(TMemData* dataSet) : dataSet_(dataSet) {}

TMemIndexes::~TMemIndexes() = default;

TMemIndex* TMemIndexes::Add()
{
    items_.push_back(std::make_unique<TMemIndex>(this));
    return items_.back().get();
}

void TMemIndexes::Delete(int index)
{
    items_.erase(items_.begin() + index);
}

void TMemIndexes::Clear()
{
    items_.clear();
}

void TMemIndexes::Assign(const TMemIndexes& source)
{
    if (&source == this)
        return;
    Clear();
    for (const auto& item : source.items_)
        Add()->Assign(*item);
}

void TMemIndexes::MarkDirty()
{
    for (const auto& item : items_)
        item->SetDirty(true);
}

void TMemIndexes::RecordRemoved(int)
{
    for (const auto& item : items_)
        item->MakeDirty();
}

void TMemIndexes::RecordChanged(int row)
{
    for (const auto& item : items_)
        item->CheckOrder(row);
}

void TMemIndexes::RecordChanging(const char* buffer, int row)
{
    for (const auto& item : items_) {
        if (item->NeedsRebuild() || !item->Field())
            continue;
        const TMemField* column = dataSet_->MemFields().FindByField(item->Field());
        if (!column || row < 0 || row >= dataSet_->MemFields().RecordCount()) {
            item->MakeDirty();
            continue;
        }
        // Any change of the item's field counts, letter case included; a value that compares
        // equal keeps the item's order, which is all it relies on.
        const void* stored = column->DataPointerAt(row);
        const void* edited = column->DataPointerIn(buffer);
        if (dataSet_->CompareTypedValues(edited, stored, false, *column) != 0)
            item->MakeDirty();
    }
}

void TMemIndexes::FieldRemoved(const TField* field)
{
    for (const auto& item : items_)
        if (item->Field() == field)
            item->BindField(nullptr);
}

void TMemIndexes::AttachFields()
{
    for (const auto& item : items_)
        item->BindField(dataSet_->FindField(item->FieldName()));
}

void TMemIndexes::AfterLoad()
{
    for (const auto& item : items_)
        item->ApplyLoadedFieldName();
}

TMemIndex* TMemIndexes::FindByField(const TField* field) const
{
    for (const auto& item : items_)
        if (item->Field() == field && field)
            return item.get();
    return nullptr;
}

} // namespace nv
