// One column of the in-memory dataset: where a non-blob field's value sits in a record buffer and
// in a stored row, and the reading, writing and automatic-value rules for that slot.
//
// A slot is one flag byte (1 = value, 0 = null) followed by the value. In a record buffer every
// slot has its full data size (texts their declared width). Stored rows are compact (see
// TMemFields.h): a text slot holds the offset of its zero-terminated text inside the row, so the
// value of a text is still a zero-terminated text and every other value is at a fixed offset.
#pragma once

#include "memdata/FieldTypes.h"

#include <QtGlobal>

namespace nv {

class TField;
class TMemFields;
class TMemData;

class TMemField
{
public:
    explicit TMemField(TMemFields* owner);

    void AttachField(TField* field);

    TField* Field() const { return m_field; }
    TFieldType DataType() const { return m_dataType; }
    int DataSize() const { return m_dataSize; }
    int slotStart() const { return m_slotStart; }
    int valueStart() const { return m_valueStart; }
    int Position() const { return m_position; }
    bool isRecordId() const { return m_isRecordId; }
    bool takesAutoValues() const { return m_takesAutoValues; }
    qint32 largestAutoValue() const { return m_largestAutoValue; }
    bool isText() const { return m_charSize > 0; }
    int charSize() const { return m_charSize; }
    // Characters a text may hold (its declared size); 0 for other types.
    int textCapacity() const { return m_charSize > 0 ? m_dataSize / m_charSize - 1 : 0; }
    TMemFields* Owner() const { return m_owner; }
    TMemData* DataSet() const;

    // Record buffer (full-width layout) access.
    char* ValuePointer(char* buffer) const { return buffer + m_slotStart; }
    bool HasValueIn(const char* buffer) const { return buffer[m_slotStart] != 0; }
    const char* DataPointerIn(const char* buffer) const
    {
        return HasValueIn(buffer) ? buffer + m_valueStart : nullptr;
    }
    // The slot's flag; with a value and a destination, copies the value (a text up to its zero,
    // terminated in the destination; any other type as data-size bytes).
    bool ReadValue(const char* buffer, void* destination) const;
    // No source: flag 0 (the value bytes stay). Otherwise flag 1 and the value; a text is copied up to
    // its terminating zero, at most its declared size, and terminated.
    void WriteValue(char* buffer, const void* source) const;

    // Stored row (compact layout) access.
    bool HasValueAt(int row) const;
    const char* DataPointerAt(int row) const;
    bool rowHasValue(const char* row) const { return row[m_compactStart] != 0; }
    const char* rowValue(const char* row) const;

    // Appends a value to the rows: column 0 starts a new row, every other column writes into the
    // row being built (or into the last row when none is being built).
    void AddValue(const void* value);
    void InsertValueAt(int n, const void* value);
    // The automatic-value rule on a slot (flag byte followed by a 32-bit value).
    void UpdateAutoIncValue(const qint32* given, char* slot);

    // Layout of the compact stored row; set by the owner.
    int compactStart() const { return m_compactStart; }
    int compactWidth() const { return 1 + (m_charSize > 0 ? 4 : m_dataSize); }

private:
    friend class TMemFields;
    TMemFields* m_owner;
    TField* m_field = nullptr;
    TFieldType m_dataType = ftUnknown;
    int m_dataSize = 0;
    int m_slotStart = 0;
    int m_valueStart = 1;
    qint32 m_largestAutoValue = 0;
    int m_position;
    bool m_isRecordId = false;
    bool m_takesAutoValues = false;
    int m_charSize = 0;
    int m_compactStart = 0;
};

} // namespace nv
