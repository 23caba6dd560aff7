// The in-memory dataset's searches: Locate, Lookup and LocateRecNo, sharing FindRecordByKey.
// A search on the sorted field or on a field with an index item is a binary search; any other
// search scans the visible rows. Either way the answer is the first matching visible row.
#include "memdata/TMemData.h"

#include "memdata/FieldValues.h"
#include "memdata/TMemIndex.h"
#include "memdata/TMemIndexes.h"
#include "memdata/TextCollator.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace nv {

namespace {

bool isTextType(TFieldType type)
{
    return type == ftString || type == ftWideString || type == ftGuid;
}

// The key value of field i: element i of an array key, or the key itself for every field.
QVariant KeyValueAt(const QVariant& key, int i)
{
    if (key.metaType().id() != QMetaType::QVariantList)
        return key;
    const QVariantList list = key.toList();
    if (i < 0 || i >= list.size())
        raiseMemDataError("Variant or safe array index out of bounds");
    return list.at(i);
}

bool isArray(const QVariant& v)
{
    return v.metaType().id() == QMetaType::QVariantList;
}

} // namespace

// A key value in the stored form of its field; no buffer for Null.
struct TMemData::LocateKey
{
    const TField* field = nullptr;
    const TMemField* column = nullptr;
    std::vector<char> buffer;
    bool isNull = true;
    const void* value() const { return isNull ? nullptr : buffer.data(); }
};

std::vector<TField*> TMemData::ValidateKeyFields(const QString& keyFields) const
{
    QStringList names = keyFields.split(QLatin1Char(';'));
    if (names.size() > 1 && names.back().trimmed().isEmpty())
        names.pop_back();
    std::vector<TField*> fields;
    for (const QString& name : names) {
        TField* field = FindField(name.trimmed());
        if (!field)
            raiseMemDataError(memdata_text::kFieldNotFound, name.trimmed());
        // Time stamps and FMTBcd values have no order of their own (they would all compare
        // equal), so they are refused as keys like blob fields.
        if (!m_memFields.FindByField(field) || field->DataType() == ftTimeStamp ||
            field->DataType() == ftFMTBcd)
            raiseMemDataError(memdata_text::kFieldUnsupportedType, field->FieldName());
        fields.push_back(field);
    }
    return fields;
}

int TMemData::CompareTextPrefix(const LocateKey& key, const char* rowValue, TLocateOptions options) const
{
    const bool ignoreCase = (options & loCaseInsensitive) != 0;
    const auto kind = comparerKindOf(key.column->DataType());
    const int width = key.column->DataSize();
    const QString keyText = StoredValueComparer::storedText(kind, key.value(), width);
    const QString rowText = StoredValueComparer::storedText(kind, rowValue, width);
    if (keyText.size() == rowText.size())
        return CompareTypedValues(key.value(), rowValue, ignoreCase, *key.column);
    if (!(options & loPartialKey) || keyText.size() >= rowText.size() || keyText.isEmpty())
        return -1;
    return TextCollator::Compare(keyText, QStringView(rowText).left(keyText.size()), ignoreCase);
}

bool TMemData::keyMatchesRow(const LocateKey& key, int row, TLocateOptions options) const
{
    const char* value = key.column->DataPointerAt(row);
    if (key.isNull)
        return value == nullptr;
    if (isTextType(key.column->DataType()) && options != 0)
        return CompareTextPrefix(key, value, options) == 0;
    return CompareTypedValues(key.value(), value, (options & loCaseInsensitive) != 0, *key.column) == 0;
}

bool TMemData::LocateMatchesSortCase(const TField* field, TLocateOptions options) const
{
    const TMemSortOptions orderOptions =
        field == m_sortedField
            ? m_sortOptions
            : (m_indexes->FindByField(field) ? m_indexes->FindByField(field)->SortOptions() : 0);
    return ((options & loCaseInsensitive) != 0) == ((orderOptions & soCaseInsensitive) != 0);
}

bool TMemData::canSearchInOrder(const LocateKey& key, TLocateOptions options) const
{
    // A partial text key can match rows that the order does not keep beside the key (letter
    // case and collation), so it is always scanned.
    if (m_filterInEffect || !IsIndexedField(key.field) || !LocateMatchesSortCase(key.field, options))
        return false;
    return !((options & loPartialKey) && isTextType(key.column->DataType()));
}

int TMemData::LocateIndexed(const LocateKey& key, const std::vector<LocateKey>& keys, TLocateOptions options)
{
    // The rows whose value equals the key in the order's sense, checked in full; the smallest
    // row index wins, as in a scan.
    int best = -1;
    auto consider = [&](int row) {
        if (best >= 0 && row >= best)
            return;
        for (const LocateKey& k : keys)
            if (!keyMatchesRow(k, row, options))
                return;
        best = row;
    };
    if (key.field == m_sortedField) {
        int position = -1;
        if (!FindSortedPosition(key.value(), m_sortOptions, position))
            return -1;
        const RowOrder order = orderFor(*key.column, m_sortOptions);
        const std::vector<char*>& rows = m_memFields.Rows();
        // Storage order is the sort order: the first match in the equal run is the answer.
        for (int row = position; row < static_cast<int>(rows.size()) &&
                                 order.compareKeyWithRow(key.value(), rows[static_cast<size_t>(row)]) == 0;
             ++row) {
            consider(row);
            if (best >= 0)
                break;
        }
        return best;
    }
    TMemIndex* index = m_indexes->FindByField(key.field);
    qsizetype first = 0, last = 0;
    index->equalRange(key.value(), first, last);
    if (index->needsRebuild())
        return -2; // the item could not be built: fall back to a scan
    for (qsizetype i = first; i < last; ++i)
        consider(index->rowNumberAt(i));
    return best;
}

int TMemData::FindRecordByKey(const QString& keyFields, const QVariant& keyValues, TLocateOptions options)
{
    // Pending changes are posted (or cancelled) and the cursor brought to the active record.
    CheckBrowseMode();
    UpdateCursorPos();
    const std::vector<TField*> fields = ValidateKeyFields(keyFields);
    if (visibleCount() == 0)
        return -1;
    // One key field given an array: its first element is the key.
    const QVariant key = fields.size() == 1 && isArray(keyValues) ? KeyValueAt(keyValues, 0) : keyValues;
    std::vector<LocateKey> keys(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        LocateKey& k = keys[i];
        k.field = fields[i];
        k.column = m_memFields.FindByField(fields[i]);
        const QVariant value = KeyValueAt(key, static_cast<int>(i));
        k.isNull = VarIsEmptyOrNull(value);
        if (!k.isNull) {
            k.buffer = AllocFieldBuffer(*k.field);
            VariantToNative(value, k.buffer.data(), *k.field);
        }
    }
    if (canSearchInOrder(keys.front(), options)) {
        const int found = LocateIndexed(keys.front(), keys, options);
        if (found != -2)
            return found;
    }
    const int count = visibleCount();
    for (int p = 0; p < count; ++p) {
        const int row = m_filterInEffect ? m_filterList[static_cast<size_t>(p)] - 1 : p;
        bool match = true;
        for (const LocateKey& k : keys)
            if (!keyMatchesRow(k, row, options)) {
                match = false;
                break;
            }
        if (match)
            return p;
    }
    return -1;
}

bool TMemData::Locate(const QString& keyFields, const QVariant& keyValues, TLocateOptions options)
{
    const int p = FindRecordByKey(keyFields, keyValues, options);
    if (p < 0)
        return false;
    if (p + 1 == RecNo())
        Resync();
    else
        SetRecNo(p + 1);
    return true;
}

QVariant TMemData::LookupFieldValue(const TField* field, int row) const
{
    if (!field)
        return VarNull();
    if (field->IsBlob()) {
        const MemBlobSlots* slots =
            row < static_cast<int>(m_blobList.size()) ? m_blobList[static_cast<size_t>(row)].get() : nullptr;
        const QByteArray text = ReadBlobSlot(slots, field->Offset());
        return decodeSingleByteText(text.constData(), static_cast<int>(text.size()));
    }
    const TMemField* column = m_memFields.FindByField(field);
    const char* value = column ? column->DataPointerAt(row) : nullptr;
    return value ? BufferToVariant(value, *field) : VarNull();
}

QVariant TMemData::Lookup(const QString& keyFields, const QVariant& keyValues, const QString& resultFields)
{
    const int p = FindRecordByKey(keyFields, keyValues, 0);
    if (p < 0)
        return VarNull();
    const int row = m_filterInEffect ? m_filterList[static_cast<size_t>(p)] - 1 : p;
    if (!resultFields.contains(QLatin1Char(';')))
        return LookupFieldValue(FindField(resultFields), row);
    QVariantList values;
    for (const QString& name : resultFields.split(QLatin1Char(';')))
        values.push_back(LookupFieldValue(FindField(name), row));
    return values;
}

int TMemData::LocateRecNo(const QVariant& keyValues, const QString& keyFields)
{
    const int p = FindRecordByKey(keyFields, keyValues, 0);
    return p < 0 ? -1 : p + 1;
}

} // namespace nv
