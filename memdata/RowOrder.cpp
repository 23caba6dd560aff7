// The ordering of stored rows by one column; see RowOrder.h.
#include "memdata/RowOrder.h"

#include "memdata/TextCollator.h"

#include <QCollatorSortKey>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace nv {

namespace {

using Kind = StoredValueComparer::Kind;

template <typename T> T Load(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

constexpr quint64 kSignBit = quint64(1) << 63;

quint64 signedKey(qint64 v)
{
    return static_cast<quint64>(v) ^ kSignBit;
}

// Doubles mapped so that unsigned order is StoredValueComparer's order: -0 equals 0, and every
// NaN is one value after all numbers.
quint64 doubleKey(double d)
{
    if (std::isnan(d))
        return std::numeric_limits<quint64>::max();
    if (d == 0)
        d = 0;
    quint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    return (bits & kSignBit) ? ~bits : (bits | kSignBit);
}

// A number that orders like the stored value, for every kind but the texts.
quint64 numericKey(Kind kind, const char* v)
{
    switch (kind) {
    case Kind::Int16:
        return signedKey(Load<qint16>(v));
    case Kind::UInt16:
        return Load<quint16>(v);
    case Kind::Int32:
        return signedKey(Load<qint32>(v));
    case Kind::Int64:
        return signedKey(Load<qint64>(v));
    case Kind::Boolean:
        return Load<quint16>(v) != 0;
    case Kind::Double:
        return doubleKey(Load<double>(v));
    case Kind::Bcd:
        return signedKey(StoredValueComparer::bcdToScaledCurrency(v));
    case Kind::Text8:
    case Kind::Text16:
    case Kind::AllEqual:
        break;
    }
    return 0;
}

// One row in the sort: the value's order key (numbers), or the index of its collation key (texts).
struct Entry
{
    quint64 key;
    qint32 recId;
    qint32 index;
};

bool byRecordThenPlace(const Entry& a, const Entry& b)
{
    return a.recId != b.recId ? a.recId < b.recId : a.index < b.index;
}

} // namespace

RowOrder::RowOrder(Column column, bool descending, bool ignoreCase, int recIdSlot)
    : m_column(column), m_descending(descending), m_ignoreCase(ignoreCase), m_recIdSlot(recIdSlot)
{
}

quint64 RowOrder::orderKeyOf(const void* value) const
{
    const quint64 k = numericKey(m_column.kind, static_cast<const char*>(value));
    return m_descending ? ~k : k;
}

int RowOrder::compareKeyWithRow(const void* key, const char* row) const
{
    const char* value = valueOf(row);
    if (!key || !value)
        return (!key && !value) ? 0 : (!key ? -1 : 1);
    const int d = compareValues(key, value);
    return m_descending ? -d : d;
}

int RowOrder::CompareRows(const char* a, const char* b) const
{
    if (a == b)
        return 0;
    const int d = compareKeyWithRow(valueOf(a), b);
    if (d != 0 || m_recIdSlot < 0)
        return d;
    const auto recId = [this](const char* row) {
        return row[m_recIdSlot] ? Load<qint32>(row + m_recIdSlot + 1) : std::numeric_limits<qint32>::min();
    };
    const qint32 ra = recId(a), rb = recId(b);
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

std::vector<qint32> RowOrder::sortPermutation(const std::vector<const char*>& rows) const
{
    // The keys are taken out of the rows once, so the sort itself runs over compact arrays and
    // never chases row pointers or converts values again. Null values go first in both
    // directions, so they are gathered apart and sorted by record number alone.
    const size_t count = rows.size();
    const bool text = m_column.kind == Kind::Text8 || m_column.kind == Kind::Text16;
    std::vector<Entry> nulls, values;
    values.reserve(count);
    std::vector<QCollatorSortKey> textKeys;
    if (text)
        textKeys.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Rows are scattered blocks; fetching ahead hides most of the wait for each one.
        if (i + 16 < count)
            __builtin_prefetch(rows[i + 16]);
        const char* row = rows[i];
        const char* value = valueOf(row);
        Entry e;
        e.index = static_cast<qint32>(i);
        e.recId = m_recIdSlot >= 0 && row[m_recIdSlot] ? Load<qint32>(row + m_recIdSlot + 1)
                                                       : std::numeric_limits<qint32>::min();
        if (!value) {
            e.key = 0;
            nulls.push_back(e);
            continue;
        }
        if (text) {
            e.key = textKeys.size();
            textKeys.push_back(TextCollator::sortKey(
                StoredValueComparer::storedText(m_column.kind, value, m_column.dataSize), m_ignoreCase));
        } else {
            e.key = orderKeyOf(value);
        }
        values.push_back(e);
    }
    std::sort(nulls.begin(), nulls.end(), byRecordThenPlace);
    if (text) {
        const bool desc = m_descending;
        std::sort(values.begin(), values.end(), [&textKeys, desc](const Entry& a, const Entry& b) {
            int d = textKeys[a.key].compare(textKeys[b.key]);
            if (desc)
                d = -d;
            return d != 0 ? d < 0 : byRecordThenPlace(a, b);
        });
    } else {
        std::sort(values.begin(), values.end(), [](const Entry& a, const Entry& b) {
            return a.key != b.key ? a.key < b.key : byRecordThenPlace(a, b);
        });
    }
    std::vector<qint32> order;
    order.reserve(count);
    for (const Entry& e : nulls)
        order.push_back(e.index);
    for (const Entry& e : values)
        order.push_back(e.index);
    return order;
}

} // namespace nv
