// Column binding, slot reading and writing, and automatic values.
#include "memdata/TMemField.h"

#include "memdata/FieldValues.h"
#include "memdata/MemDataError.h"
#include "memdata/TField.h"
#include "memdata/TMemData.h"
#include "memdata/TMemFields.h"

#include <cstring>
#include <vector>

namespace nv {

// The position is the owner's column count at construction, so the column takes the next index.
TMemField::TMemField(TMemFields* owner) : m_owner(owner), m_position(owner->Count()) {}

TMemData* TMemField::DataSet() const
{
    return m_owner->DataSet();
}

void TMemField::AttachField(TField* field)
{
    // Columns are only built while there are no rows: a row block cannot take a new column.
    if (m_owner->RecordCount() > 0)
        raiseMemDataError(memdata_text::kDataSetOpen);
    m_field = field;
    m_dataType = field->DataType();
    m_dataSize = field->DataSize();
    m_charSize = CharSizeOf(m_dataType);
    // The record id is recognised by name only, in any letter case.
    m_isRecordId = field->FieldName().toUpper() == QLatin1String("RECID");
    m_takesAutoValues = m_isRecordId || m_dataType == ftAutoInc;
    if (m_takesAutoValues)
        m_owner->m_autoValueColumns.push_back(this);
    // Worked offsets: data sizes 4 then 8 give slots at 0 and 5, values at 1 and 6, and a row size
    // of 14. Compact widths are 5 and 9, or 5 for a text, whose slot holds a 4-byte offset.
    if (m_position == 0) {
        m_slotStart = 0;
        m_owner->m_rowSize = 0;
        m_compactStart = 0;
        m_owner->m_compactFixedSize = 0;
    } else {
        // Offsets build on the previous column, so columns must be attached in position order.
        const TMemField& before = *m_owner->m_columns[static_cast<size_t>(m_position - 1)];
        m_slotStart = before.m_slotStart + before.m_dataSize + 1;
        m_compactStart = before.m_compactStart + before.compactWidth();
    }
    m_valueStart = m_slotStart + 1;
    m_owner->m_rowSize += m_dataSize + 1;
    m_owner->m_compactFixedSize += compactWidth();
    // The automatic-value counter starts again from 0, so the first generated number is 1.
    m_largestAutoValue = 0;
}

bool TMemField::ReadValue(const char* buffer, void* destination) const
{
    const bool has = HasValueIn(buffer);
    if (has && destination != nullptr) {
        if (m_charSize > 0)
            CopyText(buffer + m_valueStart, destination, textCapacity(), m_dataType, textCapacity());
        else
            std::memcpy(destination, buffer + m_valueStart, static_cast<size_t>(m_dataSize));
    }
    return has;
}

void TMemField::WriteValue(char* buffer, const void* source) const
{
    if (source == nullptr) {
        buffer[m_slotStart] = 0;
        return;
    }
    buffer[m_slotStart] = 1;
    if (m_charSize > 0)
        CopyText(source, buffer + m_valueStart, textCapacity(), m_dataType, textCapacity());
    else
        std::memmove(buffer + m_valueStart, source, static_cast<size_t>(m_dataSize));
}

bool TMemField::HasValueAt(int row) const
{
    return rowHasValue(m_owner->Row(row));
}

const char* TMemField::DataPointerAt(int row) const
{
    return rowValue(m_owner->Row(row));
}

const char* TMemField::rowValue(const char* row) const
{
    if (!rowHasValue(row))
        return nullptr;
    // For a text, the 32-bit value after the flag is the text's offset from the row start, not
    // from the slot.
    if (m_charSize > 0)
        return row + readAt<quint32>(row, m_compactStart + 1);
    return row + m_compactStart + 1;
}

void TMemField::AddValue(const void* value)
{
    // Column 0 targets index RecordCount, which starts a new row. Other columns target the last
    // index, which InsertValueAt resolves to the pending row or to the stored last row.
    if (m_position == 0)
        InsertValueAt(m_owner->RecordCount(), value);
    else
        InsertValueAt(m_owner->RecordCount() - 1, value);
}

void TMemField::InsertValueAt(int n, const void* value)
{
    char* buffer = nullptr;
    std::vector<char> lastRow;
    if (n == m_owner->RecordCount()) {
        buffer = m_owner->startRow();
    } else if (m_owner->pendingRow() != nullptr) {
        buffer = m_owner->pendingRow();
    } else {
        // With no rows and no pending row, the value is not written anywhere.
        if (m_owner->RecordCount() == 0)
            return;
        // Writing into a stored row: through a full-width copy, then stored back.
        lastRow.assign(static_cast<size_t>(m_owner->rowSize()), 0);
        m_owner->GetRecordData(lastRow.data(), m_owner->RecordCount() - 1);
        buffer = lastRow.data();
    }
    WriteValue(buffer, value);
    if (m_takesAutoValues) {
        qint32 given = 0;
        // The given value is the first 32 bits of the source.
        if (value != nullptr)
            given = readAt<qint32>(value);
        UpdateAutoIncValue(value != nullptr ? &given : nullptr, buffer + m_slotStart);
    }
    if (!lastRow.empty())
        m_owner->SetRecordData(lastRow.data(), m_owner->RecordCount() - 1);
}

void TMemField::UpdateAutoIncValue(const qint32* given, char* slot)
{
    // A given value above the largest becomes the new largest and stays in the slot as written.
    if (given != nullptr && *given > m_largestAutoValue) {
        m_largestAutoValue = *given;
        return;
    }
    // While loading, a given value that is not above the largest is kept. Otherwise it is
    // replaced: with largest 10, a given 5 (not loading) or no value writes 11.
    if (given != nullptr && DataSet()->isLoading())
        return;
    // Past the largest 32-bit value the numbering wraps, as 32-bit arithmetic does.
    m_largestAutoValue = static_cast<qint32>(static_cast<quint32>(m_largestAutoValue) + 1U);
    // Sets the flag and writes the number just after it, so the slot always holds a value
    // afterwards.
    slot[0] = 1;
    writeAt<qint32>(slot, m_largestAutoValue, 1);
}

} // namespace nv
