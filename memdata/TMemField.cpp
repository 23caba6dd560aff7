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

TMemField::TMemField(TMemFields* owner) : owner_(owner), position_(owner->Count()) {}

TMemData* TMemField::DataSet() const
{
    return owner_->DataSet();
}

void TMemField::AttachField(TField* field)
{
    // Columns are only built while there are no rows: a row block cannot take a new column.
    if (owner_->RecordCount() > 0)
        raiseMemDataError(memdata_text::kDataSetOpen);
    field_ = field;
    dataType_ = field->DataType();
    dataSize_ = field->DataSize();
    charSize_ = CharSizeOf(dataType_);
    isRecordId_ = field->FieldName().toUpper() == QLatin1String("RECID");
    takesAutoValues_ = isRecordId_ || dataType_ == ftAutoInc;
    if (takesAutoValues_)
        owner_->autoValueColumns_.push_back(this);
    if (position_ == 0) {
        slotStart_ = 0;
        owner_->rowSize_ = 0;
        compactStart_ = 0;
        owner_->compactFixedSize_ = 0;
    } else {
        const TMemField& before = *owner_->columns_[static_cast<size_t>(position_ - 1)];
        slotStart_ = before.slotStart_ + before.dataSize_ + 1;
        compactStart_ = before.compactStart_ + before.CompactWidth();
    }
    valueStart_ = slotStart_ + 1;
    owner_->rowSize_ += dataSize_ + 1;
    owner_->compactFixedSize_ += CompactWidth();
    largestAutoValue_ = 0;
}

bool TMemField::ReadValue(const char* buffer, void* destination) const
{
    const bool has = HasValueIn(buffer);
    if (has && destination != nullptr) {
        if (charSize_ > 0)
            CopyText(buffer + valueStart_, destination, TextCapacity(), dataType_, TextCapacity());
        else
            std::memcpy(destination, buffer + valueStart_, static_cast<size_t>(dataSize_));
    }
    return has;
}

void TMemField::WriteValue(char* buffer, const void* source) const
{
    if (source == nullptr) {
        buffer[slotStart_] = 0;
        return;
    }
    buffer[slotStart_] = 1;
    if (charSize_ > 0)
        CopyText(source, buffer + valueStart_, TextCapacity(), dataType_, TextCapacity());
    else
        std::memmove(buffer + valueStart_, source, static_cast<size_t>(dataSize_));
}

bool TMemField::HasValueAt(int row) const
{
    return RowHasValue(owner_->Row(row));
}

const char* TMemField::DataPointerAt(int row) const
{
    return RowValue(owner_->Row(row));
}

const char* TMemField::RowValue(const char* row) const
{
    if (!RowHasValue(row))
        return nullptr;
    if (charSize_ > 0)
        return row + readAt<quint32>(row, compactStart_ + 1);
    return row + compactStart_ + 1;
}

void TMemField::AddValue(const void* value)
{
    if (position_ == 0)
        InsertValueAt(owner_->RecordCount(), value);
    else
        InsertValueAt(owner_->RecordCount() - 1, value);
}

void TMemField::InsertValueAt(int n, const void* value)
{
    char* buffer = nullptr;
    std::vector<char> lastRow;
    if (n == owner_->RecordCount()) {
        buffer = owner_->StartRow();
    } else if (owner_->PendingRow() != nullptr) {
        buffer = owner_->PendingRow();
    } else {
        if (owner_->RecordCount() == 0)
            return;
        // Writing into a stored row: through a full-width copy, then stored back.
        lastRow.assign(static_cast<size_t>(owner_->RowSize()), 0);
        owner_->GetRecordData(lastRow.data(), owner_->RecordCount() - 1);
        buffer = lastRow.data();
    }
    WriteValue(buffer, value);
    if (takesAutoValues_) {
        qint32 given = 0;
        if (value != nullptr)
            given = readAt<qint32>(value);
        UpdateAutoIncValue(value != nullptr ? &given : nullptr, buffer + slotStart_);
    }
    if (!lastRow.empty())
        owner_->SetRecordData(lastRow.data(), owner_->RecordCount() - 1);
}

void TMemField::UpdateAutoIncValue(const qint32* given, char* slot)
{
    if (given != nullptr && *given > largestAutoValue_) {
        largestAutoValue_ = *given;
        return;
    }
    if (given != nullptr && DataSet()->IsLoading())
        return;
    // Past the largest 32-bit value the numbering wraps, as 32-bit arithmetic does.
    largestAutoValue_ = static_cast<qint32>(static_cast<quint32>(largestAutoValue_) + 1U);
    slot[0] = 1;
    writeAt<qint32>(slot, largestAutoValue_, 1);
}

} // namespace nv
