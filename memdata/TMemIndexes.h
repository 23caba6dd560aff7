// The index items of one in-memory dataset (its Indexes property): every operation applies to
// each item in collection order.
#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace nv {

class TField;
class TMemData;
class TMemIndex;

class TMemIndexes
{
public:
    explicit TMemIndexes(TMemData* dataSet);
    ~TMemIndexes();
    TMemIndexes(const TMemIndexes&) = delete;
    TMemIndexes& operator=(const TMemIndexes&) = delete;

    TMemData* Owner() const { return m_dataSet; }
    TMemIndex* Add();
    void Delete(int index);
    void Clear();
    int Count() const { return static_cast<int>(m_items.size()); }
    TMemIndex* Items(int index) const { return m_items.at(static_cast<size_t>(index)).get(); }
    // Replaces the items by copies of source's items.
    void Assign(const TMemIndexes& source);

    void MarkDirty();
    void RecordRemoved(int row);
    void RecordChanged(int row);
    // Marks the items whose field has a different value in the record buffer than in stored row
    // `row` (called before an edit is stored).
    void RecordChanging(const char* buffer, int row);
    void FieldRemoved(const TField* field);
    void AttachFields();
    void AfterLoad();
    TMemIndex* FindByField(const TField* field) const;

private:
    TMemData* m_dataSet;
    std::vector<std::unique_ptr<TMemIndex>> m_items;
};

} // namespace nv
