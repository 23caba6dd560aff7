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

TMemFields::TMemFields(TMemData* dataSet) : dataSet_(dataSet) {}

TMemFields::~TMemFields()
{
    Clear();
}

void TMemFields::FreeRows()
{
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
        std::free(*it);
    rows_.clear();
    rows_.shrink_to_fit();
    storedBytes_ = 0;
    pending_ = false;
}

void TMemFields::Clear()
{
    FreeRows();
    hasRowList_ = false;
    columns_.clear();
    calcFields_.clear();
    autoValueColumns_.clear();
    rowSize_ = 0;
    compactFixedSize_ = 0;
    staging_.clear();
    staging_.shrink_to_fit();
}

TMemField* TMemFields::Add(TField* field)
{
    columns_.push_back(std::make_unique<TMemField>(this));
    TMemField* column = columns_.back().get();
    column->AttachField(field);
    return column;
}

TMemField* TMemFields::AddField(TField* field)
{
    TMemField* column = FindByField(field);
    return column ? column : Add(field);
}

void TMemFields::RemoveField(TField* field)
{
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i]->Field() == field) {
            std::erase(autoValueColumns_, columns_[i].get());
            columns_.erase(columns_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

TMemField* TMemFields::FindByField(const TField* field) const
{
    for (const auto& column : columns_)
        if (column->Field() == field)
            return column.get();
    return nullptr;
}

void TMemFields::CreateRowList()
{
    FreeRows();
    hasRowList_ = true;
    staging_.assign(static_cast<size_t>(rowSize_), 0);
}

int TMemFields::RecordCount() const
{
    if (!hasRowList_)
        return 0;
    return static_cast<int>(rows_.size()) + (pending_ ? 1 : 0);
}

std::vector<char*>& TMemFields::Rows()
{
    FinishRow();
    return rows_;
}

char* TMemFields::Row(int n)
{
    FinishRow();
    return rows_.at(static_cast<size_t>(n));
}

int TMemFields::TextBytesIn(const TMemField& column, const char* buffer) const
{
    const int length = BufferTextLength(buffer + column.valueStart_, column.dataType_, column.TextCapacity());
    return (length + 1) * column.charSize_;
}

int TMemFields::CompactSize(const char* buffer) const
{
    int size = compactFixedSize_;
    for (const auto& column : columns_)
        if (column->charSize_ > 0)
            size += TextBytesIn(*column, buffer);
    return size;
}

char* TMemFields::CompactRow(const char* buffer) const
{
    const int size = CompactSize(buffer);
    char* row = static_cast<char*>(std::malloc(static_cast<size_t>(qMax(size, 1))));
    if (row == nullptr)
        throw std::bad_alloc();
    int textAt = compactFixedSize_;
    for (const auto& column : columns_) {
        const TMemField& c = *column;
        row[c.compactStart_] = buffer[c.slotStart_];
        if (c.charSize_ > 0) {
            const int bytes = TextBytesIn(c, buffer);
            writeAt<quint32>(row, static_cast<quint32>(textAt), c.compactStart_ + 1);
            std::memcpy(row + textAt, buffer + c.valueStart_, static_cast<size_t>(bytes - c.charSize_));
            std::memset(row + textAt + bytes - c.charSize_, 0, static_cast<size_t>(c.charSize_));
            textAt += bytes;
        } else {
            std::memcpy(row + c.compactStart_ + 1, buffer + c.valueStart_, static_cast<size_t>(c.dataSize_));
        }
    }
    return row;
}

void TMemFields::ExpandRow(const char* row, char* buffer) const
{
    for (const auto& column : columns_) {
        const TMemField& c = *column;
        buffer[c.slotStart_] = row[c.compactStart_];
        if (c.charSize_ > 0) {
            const char* text = row + readAt<quint32>(row, c.compactStart_ + 1);
            // The stored text is terminated and no longer than the column's capacity.
            const int length = BufferTextLength(text, c.dataType_, c.TextCapacity());
            std::memcpy(buffer + c.valueStart_, text, static_cast<size_t>((length + 1) * c.charSize_));
        } else {
            std::memcpy(buffer + c.valueStart_, row + c.compactStart_ + 1, static_cast<size_t>(c.dataSize_));
        }
    }
}

qint64 TMemFields::BlockSize(const char* block)
{
    return static_cast<qint64>(malloc_usable_size(const_cast<char*>(block)));
}

void TMemFields::GetRecordData(char* buffer, int n)
{
    ExpandRow(Row(n), buffer);
}

void TMemFields::SetRecordData(const char* buffer, int n)
{
    if (n == -1)
        return;
    FinishRow();
    char*& slot = rows_.at(static_cast<size_t>(n));
    char* row = CompactRow(buffer);
    storedBytes_ += BlockSize(row) - BlockSize(slot);
    std::free(slot);
    slot = row;
}

bool TMemFields::FieldValueAt(const char* buffer, void* destination, const TField* field) const
{
    TMemField* column = FindByField(field);
    return column != nullptr && column->ReadValue(buffer, destination);
}

void TMemFields::StoreFieldValue(char* buffer, const void* source, const TField* field) const
{
    if (field->Calculated() && dataSet_->State() == dsCalcFields)
        return;
    if (TMemField* column = FindByField(field))
        column->WriteValue(buffer, source);
}

void TMemFields::InsertRow(const char* buffer, int n, bool append)
{
    FinishRow();
    char* row = CompactRow(buffer);
    storedBytes_ += BlockSize(row);
    if (append)
        rows_.push_back(row);
    else
        rows_.insert(
            rows_.begin() + std::clamp<std::ptrdiff_t>(n, 0, static_cast<std::ptrdiff_t>(rows_.size())), row);
    for (TMemField* column : autoValueColumns_) {
        qint32 given = readAt<qint32>(buffer, column->valueStart_);
        column->UpdateAutoIncValue(column->HasValueIn(buffer) ? &given : nullptr,
                                   row + column->compactStart_);
    }
}

void TMemFields::RemoveRow(int n)
{
    FinishRow();
    char* row = rows_.at(static_cast<size_t>(n));
    storedBytes_ -= BlockSize(row);
    std::free(row);
    rows_.erase(rows_.begin() + n);
}

void TMemFields::MoveRow(int from, int to)
{
    FinishRow();
    char* row = rows_.at(static_cast<size_t>(from));
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + to, row);
}

char* TMemFields::StartRow()
{
    FinishRow();
    // A new row starts zero-filled; only the parts that compaction reads need clearing.
    for (const auto& column : columns_) {
        staging_[static_cast<size_t>(column->slotStart_)] = 0;
        if (column->charSize_ > 0)
            std::memset(staging_.data() + column->valueStart_, 0, static_cast<size_t>(column->charSize_));
        else
            std::memset(staging_.data() + column->valueStart_, 0, static_cast<size_t>(column->dataSize_));
    }
    pending_ = true;
    return staging_.data();
}

void TMemFields::FinishRow()
{
    if (!pending_)
        return;
    pending_ = false;
    char* row = CompactRow(staging_.data());
    storedBytes_ += BlockSize(row);
    try {
        rows_.push_back(row);
    } catch (...) {
        std::free(row);
        throw;
    }
}

} // namespace nv
