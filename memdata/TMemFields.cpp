// Columns and compact row blocks of the in-memory dataset.
#include "memdata/TMemFields.h"

#include "memdata/FieldValues.h"
#include "memdata/TField.h"
#include "memdata/TMemData.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

namespace nv {

TMemFields::TMemFields(TMemData* dataSet) : m_dataSet(dataSet) {}

// Clearing frees every stored row block, so destroying the set releases all row memory along with
// the columns.
TMemFields::~TMemFields()
{
    Clear();
}

// Row blocks are freed with std::free because compactRow allocates them with std::malloc. The
// vector's capacity is released as well. A pending staged row is dropped without being stored.
void TMemFields::freeRows()
{
    for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it)
        std::free(*it);
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_storedBytes = 0;
    m_pending = false;
}

// Dropping the row list makes RecordCount report 0. The layout sizes are reset to zero, so a
// createRowList with no new layout gives an empty staging buffer.
void TMemFields::Clear()
{
    freeRows();
    m_hasRowList = false;
    m_columns.clear();
    m_calcFields.clear();
    m_autoValueColumns.clear();
    m_rowSize = 0;
    m_compactFixedSize = 0;
    m_staging.clear();
    m_staging.shrink_to_fit();
}

// Appends a column even when the field already has one; AddField is the variant that avoids
// duplicates. The set owns the column, and the returned pointer lives until RemoveField or Clear.
TMemField* TMemFields::Add(TField* field)
{
    m_columns.push_back(std::make_unique<TMemField>(this));
    TMemField* column = m_columns.back().get();
    column->AttachField(field);
    return column;
}

TMemField* TMemFields::AddField(TField* field)
{
    TMemField* column = FindByField(field);
    return column ? column : Add(field);
}

// Only the first column bound to the field is removed. It leaves the auto-value list first, so
// that list never keeps a pointer to a destroyed column.
void TMemFields::RemoveField(TField* field)
{
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i]->Field() == field) {
            std::erase(m_autoValueColumns, m_columns[i].get());
            m_columns.erase(m_columns.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// Linear search in column order. A null field matches a column that is bound to no field.
TMemField* TMemFields::FindByField(const TField* field) const
{
    for (const auto& column : m_columns)
        if (column->Field() == field)
            return column.get();
    return nullptr;
}

// Any existing rows are discarded. The staging buffer gets the full-width row size, zero-filled.
void TMemFields::createRowList()
{
    freeRows();
    m_hasRowList = true;
    m_staging.assign(static_cast<size_t>(m_rowSize), 0);
}

// A row still being staged is counted without being stored. For example, 3 stored rows plus a
// pending one gives 4.
int TMemFields::RecordCount() const
{
    if (!m_hasRowList)
        return 0;
    return static_cast<int>(m_rows.size()) + (m_pending ? 1 : 0);
}

// Finishing the pending row first makes it the last entry, so callers see every row.
std::vector<char*>& TMemFields::Rows()
{
    finishRow();
    return m_rows;
}

// at() throws std::out_of_range for a bad n before any row is read.
char* TMemFields::Row(int n)
{
    finishRow();
    return m_rows.at(static_cast<size_t>(n));
}

// Counts the terminator too. For example, 5 characters of 2 bytes each give (5 + 1) * 2 = 12
// bytes.
int TMemFields::textBytesIn(const TMemField& column, const char* buffer) const
{
    const int length =
        BufferTextLength(buffer + column.m_valueStart, column.m_dataType, column.textCapacity());
    return (length + 1) * column.m_charSize;
}

// The fixed slot area plus each text's actual length. For example, a fixed area of 20 and one
// 1-byte text "abc" give 20 + 4 = 24.
int TMemFields::compactSize(const char* buffer) const
{
    int size = m_compactFixedSize;
    for (const auto& column : m_columns)
        if (column->m_charSize > 0)
            size += textBytesIn(*column, buffer);
    return size;
}

char* TMemFields::compactRow(const char* buffer) const
{
    const int size = compactSize(buffer);
    // At least one byte is requested, so a zero-size row still gets a block instead of a null that
    // would be reported as bad_alloc.
    char* row = static_cast<char*>(std::malloc(static_cast<size_t>(qMax(size, 1))));
    if (row == nullptr)
        throw std::bad_alloc();
    int textAt = m_compactFixedSize;
    for (const auto& column : m_columns) {
        const TMemField& c = *column;
        row[c.m_compactStart] = buffer[c.m_slotStart];
        if (c.m_charSize > 0) {
            const int bytes = textBytesIn(c, buffer);
            // The offset written after the flag byte is measured from the start of the block.
            // Texts follow the fixed area in column order.
            writeAt<quint32>(row, static_cast<quint32>(textAt), c.m_compactStart + 1);
            // The characters are copied without their terminator, and a fresh zero character is
            // written after them.
            std::memcpy(row + textAt, buffer + c.m_valueStart, static_cast<size_t>(bytes - c.m_charSize));
            std::memset(row + textAt + bytes - c.m_charSize, 0, static_cast<size_t>(c.m_charSize));
            textAt += bytes;
        } else {
            std::memcpy(row + c.m_compactStart + 1, buffer + c.m_valueStart,
                        static_cast<size_t>(c.m_dataSize));
        }
    }
    return row;
}

// Writes only each column's flag and value bytes; buffer bytes past a text's terminator are left
// as they were.
void TMemFields::expandRow(const char* row, char* buffer) const
{
    for (const auto& column : m_columns) {
        const TMemField& c = *column;
        buffer[c.m_slotStart] = row[c.m_compactStart];
        if (c.m_charSize > 0) {
            const char* text = row + readAt<quint32>(row, c.m_compactStart + 1);
            // The stored text is terminated and no longer than the column's capacity.
            const int length = BufferTextLength(text, c.m_dataType, c.textCapacity());
            std::memcpy(buffer + c.m_valueStart, text, static_cast<size_t>((length + 1) * c.m_charSize));
        } else {
            std::memcpy(buffer + c.m_valueStart, row + c.m_compactStart + 1,
                        static_cast<size_t>(c.m_dataSize));
        }
    }
}

// Counts what the allocator actually reserved, which can be more than was requested, so
// storedBytes reflects real memory use.
qint64 TMemFields::blockSize(const char* block)
{
    return static_cast<qint64>(malloc_usable_size(const_cast<char*>(block)));
}

void TMemFields::GetRecordData(char* buffer, int n)
{
    expandRow(Row(n), buffer);
}

// An index of -1 is ignored. The new block is built before the old one is freed, so a failed
// allocation leaves the stored row intact. storedBytes changes by the size difference.
void TMemFields::SetRecordData(const char* buffer, int n)
{
    if (n == -1)
        return;
    finishRow();
    char*& slot = m_rows.at(static_cast<size_t>(n));
    char* row = compactRow(buffer);
    m_storedBytes += blockSize(row) - blockSize(slot);
    std::free(slot);
    slot = row;
}

bool TMemFields::FieldValueAt(const char* buffer, void* destination, const TField* field) const
{
    TMemField* column = FindByField(field);
    return column != nullptr && column->ReadValue(buffer, destination);
}

// While the dataset is computing calculated fields, writes to calculated fields are ignored. A
// field with no column is ignored too.
void TMemFields::StoreFieldValue(char* buffer, const void* source, const TField* field) const
{
    if (field->Calculated() && m_dataSet->State() == dsCalcFields)
        return;
    if (TMemField* column = FindByField(field))
        column->WriteValue(buffer, source);
}

// A non-appending position is clamped into range. For example, n = 10 with 4 rows inserts at 4,
// and n = -3 inserts at 0.
void TMemFields::InsertRow(const char* buffer, int n, bool append)
{
    finishRow();
    char* row = compactRow(buffer);
    m_storedBytes += blockSize(row);
    if (append)
        m_rows.push_back(row);
    else
        m_rows.insert(m_rows.begin() +
                          std::clamp<std::ptrdiff_t>(n, 0, static_cast<std::ptrdiff_t>(m_rows.size())),
                      row);
    // Each auto-value column receives the buffer's value when it has one, or null otherwise,
    // together with the stored row's slot, which begins at its flag byte.
    for (TMemField* column : m_autoValueColumns) {
        qint32 given = readAt<qint32>(buffer, column->m_valueStart);
        column->UpdateAutoIncValue(column->HasValueIn(buffer) ? &given : nullptr,
                                   row + column->m_compactStart);
    }
}

// The index is checked by at() before anything is freed.
void TMemFields::RemoveRow(int n)
{
    finishRow();
    char* row = m_rows.at(static_cast<size_t>(n));
    m_storedBytes -= blockSize(row);
    std::free(row);
    m_rows.erase(m_rows.begin() + n);
}

// to is an index in the list after the row has been taken out.
void TMemFields::moveRow(int from, int to)
{
    finishRow();
    char* row = m_rows.at(static_cast<size_t>(from));
    m_rows.erase(m_rows.begin() + from);
    m_rows.insert(m_rows.begin() + to, row);
}

// Any earlier pending row is stored first. For texts, clearing the first character is enough to
// make an empty text.
char* TMemFields::startRow()
{
    finishRow();
    // A new row starts zero-filled; only the parts that compaction reads need clearing.
    for (const auto& column : m_columns) {
        m_staging[static_cast<size_t>(column->m_slotStart)] = 0;
        if (column->m_charSize > 0)
            std::memset(m_staging.data() + column->m_valueStart, 0, static_cast<size_t>(column->m_charSize));
        else
            std::memset(m_staging.data() + column->m_valueStart, 0, static_cast<size_t>(column->m_dataSize));
    }
    m_pending = true;
    return m_staging.data();
}

// The pending flag is cleared before compaction, so if compaction throws, the staged row is
// dropped rather than retried on the next access.
void TMemFields::finishRow()
{
    if (!m_pending)
        return;
    m_pending = false;
    char* row = compactRow(m_staging.data());
    m_storedBytes += blockSize(row);
    // If appending throws, the new block is freed and the exception passes on.
    try {
        m_rows.push_back(row);
    } catch (...) {
        std::free(row);
        throw;
    }
}

} // namespace nv
