// The in-memory dataset's storage, cursor, editing, field values and delimited text files.
#include "memdata/TMemData.h"

#include "foundation/core/AnsiText.h"
#include "memdata/FieldValues.h"
#include "memdata/MemDataError.h"
#include "memdata/TMemDataStreamReader.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <optional>

namespace nv {

namespace {

// Keeps the loading flag, the controls and an insert in progress in order when a load fails.
class LoadingScope
{
public:
    explicit LoadingScope(TMemData& data) : data_(data) {}
    ~LoadingScope()
    {
        data_.SetLoading(false);
        data_.EnableControls();
    }

private:
    TMemData& data_;
};

} // namespace

TMemData::TMemData() : memFields_(this)
{
    CreateRecIdField();
}

TMemData::~TMemData()
{
    SetDestroying();
    ReleaseBuffersForDestruction();
    FreeAllBlobs();
    memFields_.Clear();
    cursorOpen_ = false;
}

void TMemData::CreateRecIdField()
{
    if (FindField(QStringLiteral("RecId")) != nullptr)
        return;
    recIdField_ = AddField(QStringLiteral("RecId"), ftInteger, 0, fkCalculated);
    recIdField_->SetVisible(false);
    recIdField_->SetName(Name() + QStringLiteral("RecId"));
}

void TMemData::FieldRemoved(TField* field)
{
    if (field == recIdField_)
        recIdField_ = nullptr;
    indexes_->FieldRemoved(field);
}

void TMemData::SetLoadLimits(qint64 maxRows, qint64 maxBytes)
{
    maxLoadRows_ = maxRows;
    maxLoadBytes_ = maxBytes;
}

std::vector<TField*> TMemData::DataFields() const
{
    std::vector<TField*> list;
    for (TField* field : FieldList())
        if (field->FieldKind() != fkCalculated && field->FieldKind() != fkLookup)
            list.push_back(field);
    return list;
}

// ---- opening and closing -------------------------------------------------------------------

void TMemData::InternalOpen()
{
    for (TField* field : FieldList())
        if (!IsSupportedFieldType(field->DataType()))
            raiseMemDataError(memdata_text::kUnsupportedFieldType, field->FieldName());
    ResetRecordIds();
    currentRow_ = -1;
    filterPosition_ = -1;
    memFields_.Clear();
    for (TField* field : FieldList())
        if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup)
            memFields_.CalcFields().push_back(field);
    for (TField* field : FieldList())
        if (!field->IsBlob())
            memFields_.Add(field);
    rowSize_ = memFields_.RowSize();
    blobAreaStart_ = rowSize_ + 5;
    memFields_.CreateRowList();
    cursorOpen_ = true;
    Resort();
    IndexesMarkDirty();
}

void TMemData::InternalClose()
{
    if (Destroying())
        return;
    memFields_.Clear();
    recordIds_.clear();
    filterList_.clear();
    FreeAllBlobs();
    sortedField_ = nullptr;
    lastRecordId_ = 0;
    currentRow_ = -1;
    filterPosition_ = -1;
    cursorOpen_ = false;
}

void TMemData::ResetRecordIds()
{
    const int count = memFields_.RecordCount();
    recordIds_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        recordIds_[static_cast<size_t>(i)] = i + 1;
    lastRecordId_ = count;
}

// ---- record buffers -----------------------------------------------------------------------

std::unique_ptr<RecordBuffer> TMemData::AllocRecordBuffer()
{
    return std::make_unique<RecordBuffer>(RecordBufferSize(), BlobFieldCount());
}

void TMemData::InternalInitRecord(RecordBuffer& buffer)
{
    std::memset(buffer.data(), 0, static_cast<size_t>(rowSize_));
    for (QByteArray& blob : buffer.blobs())
        blob.clear();
}

TBookmarkFlag TMemData::GetBookmarkFlag(const RecordBuffer& buffer) const
{
    return static_cast<TBookmarkFlag>(buffer.data()[rowSize_ + 4]);
}

void TMemData::SetBookmarkFlag(RecordBuffer& buffer, TBookmarkFlag flag)
{
    buffer.data()[rowSize_ + 4] = static_cast<char>(flag);
}

TBookmark TMemData::GetBookmarkData(const RecordBuffer& buffer) const
{
    return TBookmark(buffer.data() + rowSize_, 4);
}

void TMemData::SetBookmarkData(RecordBuffer& buffer, const TBookmark& bookmark)
{
    if (bookmark.size() >= 4)
        std::memcpy(buffer.data() + rowSize_, bookmark.constData(), 4);
}

void TMemData::ClearCalcFields(RecordBuffer& buffer)
{
    if (State() == dsCalcFields || memFields_.Count() < 2)
        return;
    const auto& calcFields = memFields_.CalcFields();
    // The first calculated field is the hidden record id, which keeps its value.
    for (size_t i = 1; i < calcFields.size(); ++i)
        if (TMemField* column = memFields_.FindByField(calcFields[i]))
            column->WriteValue(buffer.data(), nullptr);
}

// ---- cursor --------------------------------------------------------------------------------

int TMemData::VisibleCount() const
{
    return filterInEffect_ ? static_cast<int>(filterList_.size()) : memFields_.RecordCount();
}

TGetResult TMemData::GetRecord(RecordBuffer& buffer, TGetMode mode, bool check)
{
    if (!cursorOpen_)
        return grError;
    const int rowCount = memFields_.RecordCount();
    if (rowCount == 0)
        return grEOF;
    TGetResult result = grOK;
    int& position = filterInEffect_ ? filterPosition_ : currentRow_;
    const int count = VisibleCount();
    switch (mode) {
    case gmNext:
        if (position < count - 1)
            ++position;
        else
            result = grEOF;
        break;
    case gmPrior:
        if (position > 0)
            --position;
        else
            result = grBOF;
        break;
    case gmCurrent:
        if (position < 0 || position >= count)
            result = grError;
        break;
    }
    if (filterInEffect_)
        currentRow_ = result == grOK ? filterList_[static_cast<size_t>(filterPosition_)] - 1 : -1;
    if (result == grOK) {
        memFields_.GetRecordData(buffer.data(), currentRow_);
        SetBookmarkFlag(buffer, bfCurrent);
        WriteInt32At(buffer.data(), recordIds_[static_cast<size_t>(currentRow_)], rowSize_);
        LoadRecordBlobs(buffer);
    } else if (result == grError && check) {
        raiseMemDataError(memdata_text::kNoRecords);
    }
    return result;
}

void TMemData::InternalFirst()
{
    currentRow_ = -1;
    filterPosition_ = -1;
}

void TMemData::InternalLast()
{
    if (filterInEffect_)
        filterPosition_ = static_cast<int>(filterList_.size());
    currentRow_ = memFields_.RecordCount();
}

int TMemData::IndexOfRecordId(qint32 id) const
{
    // The cursor's own row first: bringing the cursor to the active record is then constant time.
    if (currentRow_ >= 0 && currentRow_ < static_cast<int>(recordIds_.size()) &&
        recordIds_[static_cast<size_t>(currentRow_)] == id)
        return currentRow_;
    auto it = std::find(recordIds_.begin(), recordIds_.end(), id);
    return it == recordIds_.end() ? -1 : static_cast<int>(it - recordIds_.begin());
}

void TMemData::InternalGotoBookmark(const TBookmark& bookmark)
{
    const int index = bookmark.size() >= 4 ? IndexOfRecordId(ReadInt32At(bookmark.constData(), 0)) : -1;
    if (index < 0)
        raiseMemDataError(memdata_text::kBookmarkNotFound);
    if (filterInEffect_) {
        auto it = std::find(filterList_.begin(), filterList_.end(), index + 1);
        if (it == filterList_.end())
            return; // the row is filtered out: the cursor stays
        filterPosition_ = static_cast<int>(it - filterList_.begin());
    }
    currentRow_ = index;
}

void TMemData::InternalSetToRecord(RecordBuffer& buffer)
{
    InternalGotoBookmark(GetBookmarkData(buffer));
}

bool TMemData::BookmarkValid(const TBookmark& bookmark) const
{
    if (bookmark.size() < 4 || !cursorOpen_)
        return false;
    const int index = IndexOfRecordId(ReadInt32At(bookmark.constData(), 0));
    if (index < 0 || index >= memFields_.RecordCount())
        return false;
    return !filterInEffect_ ||
           std::find(filterList_.begin(), filterList_.end(), index + 1) != filterList_.end();
}

int TMemData::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    const bool aAbsent = a.size() < 4;
    const bool bAbsent = b.size() < 4;
    if (aAbsent || bAbsent)
        return aAbsent && bAbsent ? 0 : aAbsent ? 1 : -1;
    const qint32 idA = ReadInt32At(a.constData(), 0);
    const qint32 idB = ReadInt32At(b.constData(), 0);
    if (idA == idB)
        return 0;
    if (sortedField_ != nullptr)
        return IndexOfRecordId(idA) > IndexOfRecordId(idB) ? 1 : -1;
    return idA > idB ? 1 : -1;
}

int TMemData::GetRecordCount() const
{
    return VisibleCount();
}

int TMemData::RecNo()
{
    UpdateCursorPos();
    if (currentRow_ == -1 && VisibleCount() > 0)
        return 1;
    return filterInEffect_ ? filterPosition_ + 1 : currentRow_ + 1;
}

int TMemData::RecNoToIndex(int n)
{
    if (!filterInEffect_)
        return n - 1;
    // Outside the visible rows there is no row: before the first, as after a failed move.
    if (n < 1 || n > static_cast<int>(filterList_.size())) {
        filterPosition_ = -1;
        return -1;
    }
    filterPosition_ = n - 1;
    return filterList_[static_cast<size_t>(n - 1)] - 1;
}

void TMemData::SetRecNo(int n)
{
    if (Active())
        CheckBrowseMode();
    if (n < 1 || n > VisibleCount())
        return;
    const int index = RecNoToIndex(n);
    if (index == currentRow_)
        return;
    DoBeforeScroll();
    currentRow_ = index;
    Resync();
    DoAfterScroll();
}

// ---- editing -------------------------------------------------------------------------------

void TMemData::InternalInsert()
{
    if (recIdField_ == nullptr)
        return;
    if (TMemField* column = memFields_.FindByField(recIdField_)) {
        char* slot = column->ValuePointer(ActiveBuffer()->data());
        slot[0] = 1;
        WriteInt32At(slot, static_cast<qint32>(static_cast<quint32>(column->LargestAutoValue()) + 1U), 1);
    }
}

void TMemData::InternalPost()
{
    CheckRequiredFields();
    RecordBuffer& buffer = *ActiveBuffer();
    bool sortedChanged = false;
    if (State() == dsEdit) {
        sortedChanged = SortedValueChanged();
        memFields_.SetRecordData(buffer.data(), currentRow_);
    } else {
        ++lastRecordId_;
        const int index = std::max(currentRow_, 0);
        if (BlobFieldCount() > 0)
            blobList_.insert(blobList_.begin() + index, nullptr);
        memFields_.InsertRow(buffer.data(), index, false);
        recordIds_.insert(recordIds_.begin() + index, lastRecordId_);
        currentRow_ = index;
        AddToFilterList();
        sortedChanged = sortedField_ != nullptr;
    }
    if (BlobFieldCount() > 0)
        StoreRecordBlobs(buffer);
    RecordChanged(sortedChanged);
}

void TMemData::InternalAddRecord(RecordBuffer& buffer, bool append)
{
    ++lastRecordId_;
    if (append) {
        InternalLast();
        memFields_.InsertRow(buffer.data(), 0, true);
        recordIds_.push_back(lastRecordId_);
        if (BlobFieldCount() > 0)
            blobList_.push_back(nullptr);
        currentRow_ = memFields_.RecordCount() - 1;
    } else {
        // Not used by the system: the row, its record id and its blob entry share one index.
        const int index = std::max(currentRow_, 0);
        memFields_.InsertRow(buffer.data(), index, false);
        recordIds_.insert(recordIds_.begin() + index, lastRecordId_);
        if (BlobFieldCount() > 0)
            blobList_.insert(blobList_.begin() + index, nullptr);
        currentRow_ = index;
    }
    if (BlobFieldCount() > 0)
        StoreRecordBlobs(buffer);
    AddToFilterList();
    RecordChanged(true);
}

void TMemData::InternalDelete()
{
    IndexesRecordRemoved(currentRow_);
    memFields_.RemoveRow(currentRow_);
    recordIds_.erase(recordIds_.begin() + currentRow_);
    if (BlobFieldCount() > 0 && currentRow_ < static_cast<int>(blobList_.size()))
        blobList_.erase(blobList_.begin() + currentRow_);
    if (!filterInEffect_) {
        if (currentRow_ >= memFields_.RecordCount())
            --currentRow_;
        return;
    }
    if (filterPosition_ >= 0 && filterPosition_ < static_cast<int>(filterList_.size())) {
        filterList_.erase(filterList_.begin() + filterPosition_);
        for (size_t i = static_cast<size_t>(filterPosition_); i < filterList_.size(); ++i)
            --filterList_[i];
    }
    if (filterPosition_ >= static_cast<int>(filterList_.size()))
        --filterPosition_;
    currentRow_ = filterPosition_ >= 0 ? filterList_[static_cast<size_t>(filterPosition_)] - 1 : -1;
}

void TMemData::GetLookupFields(std::vector<TField*>& list) const
{
    for (TField* field : FieldList())
        if (field->FieldKind() == fkLookup && field->LookupDataSet != nullptr &&
            field->LookupDataSet->Active())
            list.push_back(field);
}

QVariant TMemData::FieldValuesToVariant(const QString& names) const
{
    const QStringList list = names.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    auto valueOf = [this](const QString& name) {
        TField* field = FindField(name.trimmed());
        return field ? FieldToVariant(*field) : VarNull();
    };
    if (list.isEmpty())
        return VarNull();
    if (list.size() == 1)
        return valueOf(list.front());
    QVariantList values;
    for (const QString& name : list)
        values.push_back(valueOf(name));
    return values;
}

void TMemData::InternalRefresh()
{
    std::vector<TField*> lookupFields;
    GetLookupFields(lookupFields);
    if (memFields_.CalcFields().empty() || VisibleCount() == 0 || (!OnCalcFields && lookupFields.empty()))
        return;
    loading_ = true;
    DisableControls();
    LoadingScope scope(*this);
    const int remembered = RecNo();
    // The rows to recompute, taken before any of them is posted: a post can hide its row (a filter
    // that rejects the new values) or move it (the sort order), which renumbers the visible rows
    // while the loop runs. Each row is found again by its record id; the positions it had serve as
    // the first guess.
    struct Visible
    {
        qint32 id;
        int row;
        int filterPosition;
    };
    std::vector<Visible> snapshot;
    const int count = VisibleCount();
    snapshot.reserve(static_cast<size_t>(count));
    for (int p = 0; p < count; ++p) {
        const int row = filterInEffect_ ? filterList_[static_cast<size_t>(p)] - 1 : p;
        if (row >= 0 && row < static_cast<int>(recordIds_.size()))
            snapshot.push_back({recordIds_[static_cast<size_t>(row)], row, p});
    }
    int hidden = 0; // rows the filter dropped so far: later filter positions moved up by as many
    for (const Visible& v : snapshot) {
        int row = v.row;
        if (row >= static_cast<int>(recordIds_.size()) || recordIds_[static_cast<size_t>(row)] != v.id)
            row = IndexOfRecordId(v.id);
        if (row < 0 || row >= memFields_.RecordCount())
            continue;
        if (filterInEffect_) {
            int p = v.filterPosition - hidden;
            if (p < 0 || p >= static_cast<int>(filterList_.size()) ||
                filterList_[static_cast<size_t>(p)] != row + 1) {
                const auto it = std::find(filterList_.begin(), filterList_.end(), row + 1);
                if (it == filterList_.end())
                    continue; // no longer visible
                p = static_cast<int>(it - filterList_.begin());
            }
            filterPosition_ = p;
        }
        const int visibleBefore = VisibleCount();
        currentRow_ = row;
        Resync();
        Edit();
        if (OnCalcFields)
            OnCalcFields(*this);
        for (TField* field : lookupFields)
            field->SetValue(field->LookupDataSet->Lookup(
                field->LookupKeyFields, FieldValuesToVariant(field->KeyFields), field->LookupResultField));
        Post();
        hidden += visibleBefore - VisibleCount();
    }
    const int visible = VisibleCount();
    if (visible == 0) {
        currentRow_ = -1;
        filterPosition_ = -1;
    } else {
        currentRow_ = RecNoToIndex(std::clamp(remembered, 1, visible));
    }
    Resync();
}

// ---- events --------------------------------------------------------------------------------

void TMemData::DoBeforeOpen()
{
    if (!loading_)
        TDataSet::DoBeforeOpen();
}
void TMemData::DoAfterOpen()
{
    LoadPersistentOnOpen();
    if (!loading_)
        TDataSet::DoAfterOpen();
}
void TMemData::DoBeforeClose()
{
    if (!loading_)
        TDataSet::DoBeforeClose();
}
void TMemData::DoAfterClose()
{
    if (!loading_)
        TDataSet::DoAfterClose();
}
void TMemData::DoBeforeInsert()
{
    if (!loading_)
        TDataSet::DoBeforeInsert();
}
void TMemData::DoAfterInsert()
{
    if (!loading_)
        TDataSet::DoAfterInsert();
}
void TMemData::DoBeforePost()
{
    if (!loading_)
        TDataSet::DoBeforePost();
}
void TMemData::DoAfterPost()
{
    if (!loading_)
        TDataSet::DoAfterPost();
}
void TMemData::DoAfterCancel()
{
    if (!loading_)
        TDataSet::DoAfterCancel();
}
void TMemData::DoOnNewRecord()
{
    if (!loading_)
        TDataSet::DoOnNewRecord();
}

// ---- blob slots ----------------------------------------------------------------------------

void TMemData::SetBlobSlot(TMemBlobSlots& slots, int slot, const QByteArray& text)
{
    if (slot >= 0 && slot < static_cast<int>(slots.size()))
        slots[static_cast<size_t>(slot)] = text;
}

void TMemData::FreeAllBlobs()
{
    blobList_.clear();
    blobList_.shrink_to_fit();
}

void TMemData::LoadRecordBlobs(RecordBuffer& buffer)
{
    if (BlobFieldCount() == 0)
        return;
    if (currentRow_ < 0 || currentRow_ >= memFields_.RecordCount())
        return;
    const TMemBlobSlots* stored = currentRow_ < static_cast<int>(blobList_.size())
                                      ? blobList_[static_cast<size_t>(currentRow_)].get()
                                      : nullptr;
    for (size_t i = 0; i < buffer.blobs().size(); ++i)
        buffer.blobs()[i] = stored && i < stored->size() ? (*stored)[i] : QByteArray();
}

void TMemData::StoreRecordBlobs(RecordBuffer& buffer)
{
    if (BlobFieldCount() == 0)
        return;
    const int count = memFields_.RecordCount();
    int row = currentRow_;
    if (row < 0 && count > 0)
        row = 0;
    if (row >= count)
        row = count - 1;
    if (row < 0)
        return;
    if (static_cast<int>(blobList_.size()) < count)
        blobList_.resize(static_cast<size_t>(count));
    auto& slots = blobList_[static_cast<size_t>(row)];
    if (!slots)
        slots = std::make_unique<TMemBlobSlots>(static_cast<size_t>(BlobFieldCount()));
    *slots = buffer.blobs();
}

// ---- field values --------------------------------------------------------------------------

RecordBuffer* TMemData::GetActiveRecordBuffer() const
{
    switch (State()) {
    case dsBrowse:
        return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
        return ActiveBuffer();
    case dsCalcFields:
        return CalcBuffer();
    default:
        return nullptr;
    }
}

bool TMemData::GetFieldData(const TField& field, void* buffer) const
{
    const RecordBuffer* record = GetActiveRecordBuffer();
    if (record == nullptr)
        return false;
    if (field.IsBlob())
        return !record->blobs().at(static_cast<size_t>(field.Offset())).isEmpty();
    return memFields_.FieldValueAt(record->data(), buffer, &field);
}

void TMemData::SetFieldData(TField& field, const void* buffer)
{
    const TDataSetState state = State();
    if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields &&
        state != dsFilter && state != dsNewValue && state != dsInternalCalc)
        raiseMemDataError(memdata_text::kNotEditing);
    RecordBuffer* record = GetActiveRecordBuffer();
    if (record == nullptr)
        return;
    field.Validate(buffer);
    memFields_.StoreFieldValue(record->data(), buffer, &field);
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
        FieldChanged(field);
}

bool TMemData::GetBlobFieldData(const TField& field, QByteArray& blob) const
{
    const RecordBuffer* record = GetActiveRecordBuffer();
    if (record == nullptr || field.Offset() < 0)
        return false;
    blob = record->blobs().at(static_cast<size_t>(field.Offset()));
    return !blob.isEmpty();
}

void TMemData::SetBlobFieldData(TField& field, const QByteArray& blob)
{
    if (State() != dsEdit && State() != dsInsert)
        raiseMemDataError(memdata_text::kNotEditing);
    if (field.ReadOnly())
        raiseMemDataError(memdata_text::kFieldCannotBeModified, field.DisplayName());
    RecordBuffer* record = GetActiveRecordBuffer();
    if (record == nullptr || record != ActiveBuffer())
        return;
    SetBlobSlot(record->blobs(), field.Offset(), blob);
    FieldChanged(field);
}

QVariant TMemData::GetStateFieldValue(TDataSetState state, const TField& field)
{
    if (state == dsOldValue && State() == dsEdit && Modified()) {
        TMemField* column = memFields_.FindByField(&field);
        if (column == nullptr || currentRow_ < 0 || currentRow_ >= memFields_.RecordCount())
            return VarNull();
        const char* value = column->DataPointerAt(currentRow_);
        return value ? BufferToVariant(value, field) : VarNull();
    }
    return TDataSet::GetStateFieldValue(state, field);
}

std::vector<char> TMemData::AllocFieldBuffer(const TField& field) const
{
    return std::vector<char>(static_cast<size_t>(std::max(field.DataSize(), 1)), 0);
}

int TMemData::StoredTextLength(TFieldType type, const void* value, int limit)
{
    if (value == nullptr || CharSizeOf(type) == 0)
        return 0;
    return BufferTextLength(value, type, limit);
}

QVariant TMemData::BufferToVariant(const void* value, const TField& field)
{
    return nativeToVariant(value, field.DataType(), field.DataSize(), false);
}

qint32 TMemData::ReadIntegerValue(TFieldType type, const void* value)
{
    if (type == ftSmallint)
        return readAt<qint16>(value);
    if (type == ftWord)
        return readAt<quint16>(value);
    return readAt<qint32>(value);
}

qint64 TMemData::ReadInt64Value(const void* value)
{
    return readAt<qint64>(value);
}

double TMemData::ReadFloatValue(const void* value)
{
    return readAt<double>(value);
}

QDateTime TMemData::ReadDateTimeValue(TFieldType type, const void* value)
{
    return storedToDateTime(type, value);
}

QString TMemData::TextFromBuffer(const void* value, int limit)
{
    const auto* text = static_cast<const char*>(value);
    return decodeSingleByteText(text, BufferTextLength(text, ftString, limit));
}

QVariant FieldToVariant(const TField& field)
{
    if (field.IsNull())
        return VarNull();
    if (field.DataType() == ftWideString)
        return field.AsString();
    return field.Value();
}

QString UniqueComponentName(const TDataSet* owner, const QString& text)
{
    QString name = text;
    for (QChar& c : name) {
        const ushort code = c.unicode();
        const bool digit = code >= '0' && code <= '9';
        if (!digit && (code < 65 || code > 122))
            c = QLatin1Char('_');
    }
    if (!name.isEmpty() && name.front().isDigit() && name.front().unicode() < 128)
        name.prepend(QLatin1Char('_'));
    if (owner == nullptr || !owner->HoldsComponent(name))
        return name;
    for (int n = 0;; ++n) {
        const QString candidate = name + QString::number(n);
        if (!owner->HoldsComponent(candidate))
            return candidate;
    }
}

// ---- stream loading ----------------------------------------------------------------------

void TMemData::LoadFromStream(QIODevice& stream, TMemLoadReport* report)
{
    DisableControls();
    struct Controls
    {
        TMemData& data;
        ~Controls() { data.EnableControls(); }
    } controls{*this};
    Close();
    Open();
    loading_ = true;
    std::exception_ptr failure;
    std::optional<TMemDataStreamReader> reader;
    try {
        reader.emplace(*this, stream);
        reader->Read();
    } catch (...) {
        failure = std::current_exception();
    }
    if (report) {
        *report = reader ? reader->Report() : TMemLoadReport{};
        if (failure) {
            report->complete = false;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                report->problem = QString::fromUtf8(e.what());
            } catch (...) {
                report->problem = QStringLiteral("unknown error");
            }
        }
    }
    reader.reset();
    loading_ = false;
    ResetRecordIds();
    Resort();
    UpdateFilters();
    if (!filterInEffect_)
        First();
    Refresh();
    if (failure)
        std::rethrow_exception(failure);
}

// ---- delimited text files ------------------------------------------------------------------

void TMemData::SaveDelimitedFile(const QString& fileName)
{
    if (!Active())
        return;
    DisableControls();
    struct Controls
    {
        TMemData& data;
        ~Controls() { data.EnableControls(); }
    } controls{*this};
    const TBookmark bookmark = GetBookmark();
    std::vector<TField*> columns;
    for (TField* field : FieldList())
        if (field->FieldKind() != fkCalculated && field->FieldKind() != fkLookup && !field->IsBlob())
            columns.push_back(field);
    QByteArray text;
    auto appendLine = [&](const std::vector<QByteArray>& pieces) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                text.append(textDelimiter_);
            text.append(pieces[i]);
        }
        text.append("\r\n");
    };
    std::vector<QByteArray> pieces;
    for (TField* field : columns)
        pieces.push_back(encodeSingleByteText(field->FieldName()));
    appendLine(pieces);
    First();
    while (!Eof()) {
        pieces.clear();
        // 1-byte texts are written as stored; other values as their edit text, in the same code page.
        for (TField* field : columns)
            pieces.push_back(CharSizeOf(field->DataType()) == 1 ? field->AsBytes()
                                                                : encodeSingleByteText(field->Text()));
        appendLine(pieces);
        Next();
    }
    if (!bookmark.isEmpty() && BookmarkValid(bookmark))
        GotoBookmark(bookmark);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw MemDataError(QStringLiteral("Cannot write file %1: %2").arg(fileName, file.errorString()));
}

void TMemData::LoadDelimitedFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw MemDataError(QStringLiteral("Cannot open file %1: %2").arg(fileName, file.errorString()));
    QList<QByteArray> lines = file.readAll().split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    if (lines.isEmpty())
        return;
    auto split = [this](const QByteArray& line) {
        QList<QByteArray> pieces = line.split(textDelimiter_);
        if (pieces.size() > 1 && pieces.back().isEmpty())
            pieces.pop_back(); // text after a trailing delimiter is not a piece
        return pieces;
    };
    loading_ = true;
    DisableControls();
    // A failed load still leaves the dataset usable: flag cleared, controls enabled, no insert open.
    LoadingScope scope(*this);
    try {
        Close();
        Open();
        std::vector<TField*> columns;
        for (const QByteArray& name : split(lines.front())) {
            TField* field = FindField(decodeSingleByteText(name.constData(), static_cast<int>(name.size())));
            if (field &&
                (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup || field->IsBlob()))
                field = nullptr;
            columns.push_back(field);
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> pieces = split(lines[i]);
            if (pieces.size() > static_cast<qsizetype>(columns.size()))
                throw MemDataError(
                    QStringLiteral("%1, line %2: more values than field names").arg(fileName).arg(i + 1));
            Append();
            for (qsizetype k = 0; k < pieces.size(); ++k) {
                TField* field = columns[static_cast<size_t>(k)];
                if (field == nullptr || pieces[k].isEmpty())
                    continue;
                if (CharSizeOf(field->DataType()) == 1) {
                    std::vector<char> value = AllocFieldBuffer(*field);
                    const auto length = static_cast<int>(
                        ansiWholeCharsLength(pieces[k].constData(), pieces[k].size(), field->Size()));
                    CopyText(pieces[k].constData(), value.data(), length, field->DataType(), length);
                    field->SetData(value.data());
                } else {
                    field->SetText(
                        decodeSingleByteText(pieces[k].constData(), static_cast<int>(pieces[k].size())));
                }
            }
            Post();
        }
    } catch (...) {
        if (Active())
            Cancel();
        loading_ = false;
        if (Active())
            First();
        throw;
    }
    loading_ = false;
    First();
    Resort();
}

} // namespace nv
