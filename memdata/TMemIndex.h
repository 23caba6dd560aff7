// An index item of the in-memory dataset: its own sorted list of the dataset's rows by one field,
// so a search on that field is a binary search whatever order the rows themselves are in. It is
// rebuilt lazily: every change that may break its order marks it, and the next search through it
// rebuilds it first.
#pragma once

#include "memdata/TMemData.h"

#include <QString>

#include <vector>

namespace nv {

class TField;
class TMemIndexes;

class TMemIndex
{
public:
    explicit TMemIndex(TMemIndexes* collection);
    TMemIndex(const TMemIndex&) = delete;
    TMemIndex& operator=(const TMemIndex&) = delete;

    // Takes the field name and sort options of another item (through their write methods).
    void Assign(const TMemIndex& source);

    const QString& FieldName() const { return m_fieldName; }
    // Binds the item to the named field (letter case ignored); raises "Field '%1' not found" for a
    // name that is no field. While the dataset is being read from its stored form the name is only
    // remembered, and applied afterwards (ApplyLoadedFieldName).
    void AssignFieldName(const QString& name);
    void SetFieldName(const QString& name) { AssignFieldName(name); }
    TMemSortOptions SortOptions() const { return m_sortOptions; }
    void ChangeSortOptions(TMemSortOptions options);
    void SetSortOptions(TMemSortOptions options) { ChangeSortOptions(options); }

    bool needsRebuild() const { return m_needsRebuild; }
    void SetDirty(bool value);
    void MakeDirty() { SetDirty(true); }
    // Rebuilds the item when it is marked and bound to a field that has a column.
    void Prepare();

    // The row index (in the dataset's row list) of the first entry equal to key (a value in its
    // stored form, nullptr for null), or -1.
    bool Find(const void* key, int& rowIndex);
    // All entries equal to key, as a range [first, last) of positions in the item's order.
    void equalRange(const void* key, qsizetype& first, qsizetype& last);
    int rowNumberAt(qsizetype position) const { return m_rowNumbers[static_cast<size_t>(position)]; }

    // After a posted edit of the row at index row (whose block the edit replaced): the item takes
    // the new block and stays in use only while the row still sits between its neighbours in the
    // item's own order.
    void CheckOrder(int row);

    void ApplyLoadedFieldName();
    TMemData* MemData() const;
    TField* Field() const { return m_field; }
    // Binding by the collection (opening, field removal); marks the item.
    void bindField(TField* field);

private:
    RowOrder orderFor(const TMemField& column) const;

    TMemIndexes* m_collection;
    bool m_needsRebuild = true;
    TField* m_field = nullptr;
    TMemSortOptions m_sortOptions = 0;
    QString m_loadedFieldName;
    QString m_fieldName;
    std::vector<const char*> m_sortedRows;
    std::vector<qint32> m_rowNumbers;
    std::vector<qint32> m_positionOfRow; // inverse of m_rowNumbers
    // For columns with order keys: the entries' keys in the item's order (null entries first,
    // m_nullCount of them), so a search reads one compact array instead of scattered rows.
    std::vector<quint64> m_orderKeys;
    qsizetype m_nullCount = 0;
};

} // namespace nv
