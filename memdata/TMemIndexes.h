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

    TMemData* Owner() const { return dataSet_; }
    TMemIndex* Add();
    void Delete(int index);
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    TMemIndex* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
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
    TMemData* dataSet_;
    std::vector<std::unique_ptr<TMemIndex>> items_;
};

} // namespace nv
