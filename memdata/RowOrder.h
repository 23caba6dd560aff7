// The ordering of stored rows by one column, shared by the dataset's own sort order and by its
// index items: null values first in both directions, then the column's values (reversed for a
// descending order), then the hidden record number, smaller first, in both directions. Ties on
// the record number (only possible without one) fall back to the rows' former positions, so
// the order is total and a sort gives one well-defined result.
#pragma once

#include "memdata/StoredValueComparer.h"

#include <QtGlobal>

#include <cstring>

#include <vector>

namespace nv {

class RowOrder
{
public:
    struct Column
    {
        StoredValueComparer::Kind kind = StoredValueComparer::Kind::Int32;
        int slotStart = 0;         // the flag byte of the column in a stored row
        int dataSize = 0;          // the value's full width (texts: characters and their terminator)
        bool textAtOffset = false; // the slot holds the offset of the text in the row, not the value
    };

    // recIdSlot: slot start of the hidden record-number column (an Int32), or -1 when there is none.
    RowOrder(Column column, bool descending, bool ignoreCase, int recIdSlot);

    const char* valueOf(const char* row) const
    {
        if (!row[m_column.slotStart])
            return nullptr;
        if (!m_column.textAtOffset)
            return row + m_column.slotStart + 1;
        quint32 offset;
        std::memcpy(&offset, row + m_column.slotStart + 1, sizeof offset);
        return row + offset;
    }

    // -1, 0, 1: a stored value against another one (null = nullptr), ascending sense.
    int compareValues(const void* a, const void* b) const
    {
        return StoredValueComparer::Compare(m_column.kind, a, b, m_ignoreCase, m_column.dataSize);
    }

    // -1, 0, 1 in this order's sense; 0 only for one and the same row or equal record numbers.
    int CompareRows(const char* a, const char* b) const;

    // The order of the rows: element k is the index (in rows) of the row that belongs at k.
    std::vector<qint32> sortPermutation(const std::vector<const char*>& rows) const;

    // The first row whose value is not before key (key: a stored value, or nullptr for null) in
    // rows sorted by this order: found when that row's value equals the key; position is that
    // row's index, or the number of rows when every value sorts before the key.
    struct Place
    {
        bool found = false;
        qsizetype position = 0;
    };
    template <typename RowAt> Place FindInSorted(qsizetype count, RowAt rowAt, const void* key) const
    {
        qsizetype lo = 0, hi = count;
        while (lo < hi) {
            const qsizetype mid = lo + (hi - lo) / 2;
            if (compareKeyWithRow(key, rowAt(mid)) > 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return Place{lo < count && compareKeyWithRow(key, rowAt(lo)) == 0, lo};
    }

    // The index at which the row at index `from` belongs among the others, which are in order;
    // the result is the row's index after moving it there.
    template <typename RowAt> qsizetype placeOf(qsizetype count, RowAt rowAt, qsizetype from) const
    {
        const char* row = rowAt(from);
        const auto other = [&](qsizetype j) { return rowAt(j < from ? j : j + 1); };
        qsizetype lo = 0, hi = count - 1;
        while (lo < hi) {
            const qsizetype mid = lo + (hi - lo) / 2;
            if (CompareRows(other(mid), row) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // Whether the column's values map to order keys: numbers whose unsigned order is this
    // order's order of the values (every kind but the texts).
    bool hasOrderKeys() const
    {
        return m_column.kind != StoredValueComparer::Kind::Text8 &&
               m_column.kind != StoredValueComparer::Kind::Text16;
    }
    // The order key of a stored value (not null), reversed for a descending order.
    quint64 orderKeyOf(const void* value) const;

    // The key against a row's value in this order's sense (nulls first both ways).
    int compareKeyWithRow(const void* key, const char* row) const;

    const Column& column() const { return m_column; }
    bool descending() const { return m_descending; }
    bool ignoreCase() const { return m_ignoreCase; }

private:
    Column m_column;
    bool m_descending;
    bool m_ignoreCase;
    int m_recIdSlot;
};

} // namespace nv
