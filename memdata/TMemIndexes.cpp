// The index items of one in-memory dataset; see TMemIndexes.h.
#include "memdata/TMemIndexes.h"

#include "memdata/TMemIndex.h"

namespace nv {

TMemIndexes::TMemIndexes(TMemData* dataSet) : m_dataSet(dataSet) {}

TMemIndexes::~TMemIndexes() = default;

// The collection owns the item; the pointer lives until Delete or Clear.
TMemIndex* TMemIndexes::Add()
{
    m_items.push_back(std::make_unique<TMemIndex>(this));
    return m_items.back().get();
}

void TMemIndexes::Delete(int index)
{
    m_items.erase(m_items.begin() + index);
}

void TMemIndexes::Clear()
{
    m_items.clear();
}

// Each copy goes through TMemIndex::Assign, so it binds by name to this collection's dataset.
void TMemIndexes::Assign(const TMemIndexes& source)
{
    if (&source == this)
        return;
    Clear();
    for (const auto& item : source.m_items)
        Add()->Assign(*item);
}

void TMemIndexes::MarkDirty()
{
    for (const auto& item : m_items)
        item->SetDirty(true);
}

// Removing a row shifts every later row number, so every item is marked whatever the row.
void TMemIndexes::RecordRemoved(int)
{
    for (const auto& item : m_items)
        item->MakeDirty();
}

void TMemIndexes::RecordChanged(int row)
{
    for (const auto& item : m_items)
        item->CheckOrder(row);
}

// Items that are already marked or unbound are skipped. A row index out of range marks the item.
void TMemIndexes::RecordChanging(const char* buffer, int row)
{
    for (const auto& item : m_items) {
        if (item->needsRebuild() || !item->Field())
            continue;
        const TMemField* column = m_dataSet->memFields().FindByField(item->Field());
        if (!column || row < 0 || row >= m_dataSet->memFields().RecordCount()) {
            item->MakeDirty();
            continue;
        }
        // Any change of the item's field counts, letter case included; a value that compares
        // equal keeps the item's order, which is all it relies on.
        const void* stored = column->DataPointerAt(row);
        const void* edited = column->DataPointerIn(buffer);
        if (m_dataSet->CompareTypedValues(edited, stored, false, *column) != 0)
            item->MakeDirty();
    }
}

// Unbinding marks the item but keeps its name, so AttachFields can bind it again later.
void TMemIndexes::FieldRemoved(const TField* field)
{
    for (const auto& item : m_items)
        if (item->Field() == field)
            item->bindField(nullptr);
}

// Every item is rebound and therefore marked, even when it finds the same field again.
void TMemIndexes::AttachFields()
{
    for (const auto& item : m_items)
        item->bindField(m_dataSet->FindField(item->FieldName()));
}

void TMemIndexes::AfterLoad()
{
    for (const auto& item : m_items)
        item->ApplyLoadedFieldName();
}

// A null field never matches, so an unbound item is never returned.
TMemIndex* TMemIndexes::FindByField(const TField* field) const
{
    for (const auto& item : m_items)
        if (item->Field() == field && field)
            return item.get();
    return nullptr;
}

} // namespace nv
