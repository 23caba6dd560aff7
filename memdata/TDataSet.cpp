// The dataset base's state machine: opening and closing, navigation over one active record
// buffer, the insert/edit/post/cancel/delete cycle, bookmarks and the data events.
#include "memdata/TDataSet.h"

#include "foundation/core/Variant.h"

namespace nv {

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() = default;

TField* TDataSet::AddField(const QString& fieldName, TFieldType type, int size, TFieldKind kind)
{
    if (Active())
        raiseMemDataError(memdata_text::kDataSetOpen);
    if (FindField(fieldName) != nullptr)
        raiseMemDataError(memdata_text::kDuplicateFieldName, fieldName);
    fields_.push_back(std::make_unique<TField>(this, fieldName, type, size, kind));
    fieldList_.push_back(fields_.back().get());
    RecountBlobFields();
    return fieldList_.back();
}

void TDataSet::RemoveField(TField* field)
{
    if (Active())
        raiseMemDataError(memdata_text::kDataSetOpen);
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].get() == field) {
            FieldRemoved(field);
            fieldList_.erase(fieldList_.begin() + static_cast<std::ptrdiff_t>(i));
            fields_.erase(fields_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    RecountBlobFields();
}

void TDataSet::RecountBlobFields()
{
    blobFieldCount_ = 0;
    for (TField* field : fieldList_)
        field->SetOffset(field->IsBlob() ? blobFieldCount_++ : -1);
}

TField* TDataSet::FindField(const QString& fieldName) const
{
    for (TField* field : fieldList_)
        if (field->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            return field;
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& fieldName) const
{
    TField* field = FindField(fieldName);
    if (field == nullptr)
        raiseMemDataError(memdata_text::kFieldNotFound, fieldName);
    return field;
}

bool TDataSet::HoldsComponent(const QString& name) const
{
    if (name.isEmpty())
        return false;
    if (name_.compare(name, Qt::CaseInsensitive) == 0)
        return true;
    for (TField* field : fieldList_)
        if (field->Name().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void TDataSet::CheckActive() const
{
    if (!Active())
        raiseMemDataError(memdata_text::kDataSetClosed);
}

void TDataSet::Open()
{
    if (Active())
        return;
    DoBeforeOpen();
    SetState(dsOpening);
    try {
        InternalOpen();
        activeBuffer_ = AllocRecordBuffer();
    } catch (...) {
        SetState(dsInactive);
        throw;
    }
    SetState(dsBrowse);
    FetchFirst(gmNext);
    bof_ = true;
    DoAfterOpen();
    if (!IsEmpty())
        DoAfterScroll();
}

void TDataSet::Close()
{
    if (!Active())
        return;
    DoBeforeClose();
    SetState(dsInactive);
    recordInBuffer_ = false;
    bof_ = eof_ = true;
    modified_ = false;
    FreeRecordBuffer(activeBuffer_);
    InternalClose();
    DoAfterClose();
}

void TDataSet::ReleaseBuffersForDestruction()
{
    state_ = dsInactive;
    recordInBuffer_ = false;
    FreeRecordBuffer(activeBuffer_);
}

void TDataSet::ClearBuffers()
{
    recordInBuffer_ = false;
}

void TDataSet::FetchFirst(TGetMode mode)
{
    ClearBuffers();
    if (GetRecord(*activeBuffer_, mode, false) == grOK) {
        recordInBuffer_ = true;
        bof_ = eof_ = false;
        GetCalcFields(*activeBuffer_);
    } else {
        bof_ = eof_ = true;
    }
}

void TDataSet::First()
{
    CheckBrowseMode();
    DoBeforeScroll();
    InternalFirst();
    FetchFirst(gmNext);
    bof_ = true;
    DoAfterScroll();
}

void TDataSet::Last()
{
    CheckBrowseMode();
    DoBeforeScroll();
    InternalLast();
    FetchFirst(gmPrior);
    eof_ = true;
    DoAfterScroll();
}

void TDataSet::Next()
{
    CheckBrowseMode();
    if (eof_)
        return;
    DoBeforeScroll();
    UpdateCursorPos();
    if (GetRecord(*activeBuffer_, gmNext, true) == grOK) {
        recordInBuffer_ = true;
        bof_ = false;
        GetCalcFields(*activeBuffer_);
    } else {
        eof_ = true;
    }
    DoAfterScroll();
}

void TDataSet::Prior()
{
    CheckBrowseMode();
    if (bof_)
        return;
    DoBeforeScroll();
    UpdateCursorPos();
    if (GetRecord(*activeBuffer_, gmPrior, true) == grOK) {
        recordInBuffer_ = true;
        eof_ = false;
        GetCalcFields(*activeBuffer_);
    } else {
        bof_ = true;
    }
    DoAfterScroll();
}

void TDataSet::UpdateCursorPos()
{
    if (recordInBuffer_ && activeBuffer_ && (state_ == dsBrowse || state_ == dsEdit) &&
        GetBookmarkFlag(*activeBuffer_) == bfCurrent)
        InternalSetToRecord(*activeBuffer_);
}

void TDataSet::Resync()
{
    if (!activeBuffer_)
        return;
    for (TGetMode mode : {gmCurrent, gmNext, gmPrior}) {
        if (GetRecord(*activeBuffer_, mode, false) == grOK) {
            recordInBuffer_ = true;
            bof_ = eof_ = false;
            GetCalcFields(*activeBuffer_);
            return;
        }
    }
    recordInBuffer_ = false;
    bof_ = eof_ = true;
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    if (state_ == dsEdit || state_ == dsInsert) {
        if (modified_)
            Post();
        else
            Cancel();
    } else if (state_ == dsSetKey) {
        Post();
    }
}

void TDataSet::BeginInsertAppend(bool append)
{
    CheckBrowseMode();
    if (!CanModify())
        raiseMemDataError(memdata_text::kDataSetReadOnly);
    DoBeforeInsert();
    DoBeforeScroll();
    if (append)
        InternalLast();
    else
        UpdateCursorPos();
    InternalInitRecord(*activeBuffer_);
    ClearCalcFields(*activeBuffer_);
    SetBookmarkFlag(*activeBuffer_, append ? bfEOF : bfInserted);
    recordInBuffer_ = true;
    bof_ = eof_ = false;
    modified_ = false;
    SetState(dsInsert);
    try {
        InternalInsert();
        DoOnNewRecord();
    } catch (...) {
        Cancel();
        throw;
    }
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Insert()
{
    BeginInsertAppend(false);
}

void TDataSet::Append()
{
    BeginInsertAppend(true);
}

void TDataSet::Edit()
{
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    CheckActive();
    if (IsEmpty()) {
        Insert();
        return;
    }
    if (!CanModify())
        raiseMemDataError(memdata_text::kDataSetReadOnly);
    DoBeforeEdit();
    UpdateCursorPos();
    RunWithErrorEvent([this] { InternalEdit(); }, OnEditError);
    modified_ = false;
    SetState(dsEdit);
    DoAfterEdit();
}

void TDataSet::Post()
{
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    DoBeforePost();
    RunWithErrorEvent([this] { InternalPost(); }, OnPostError);
    SetState(dsBrowse);
    modified_ = false;
    Resync();
    DoAfterPost();
}

void TDataSet::Cancel()
{
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    DoBeforeCancel();
    InternalCancel();
    SetState(dsBrowse);
    modified_ = false;
    Resync();
    DoAfterCancel();
}

void TDataSet::AppendRecord(const QVariantList& values)
{
    AddRecord(values, true);
}

void TDataSet::InsertRecord(const QVariantList& values)
{
    AddRecord(values, false);
}

void TDataSet::AddRecord(const QVariantList& values, bool append)
{
    CheckBrowseMode();
    if (!CanModify())
        raiseMemDataError(memdata_text::kDataSetReadOnly);
    DoBeforeInsert();
    DoBeforeScroll();
    if (!append)
        UpdateCursorPos();
    InternalInitRecord(*activeBuffer_);
    ClearCalcFields(*activeBuffer_);
    SetBookmarkFlag(*activeBuffer_, append ? bfEOF : bfInserted);
    recordInBuffer_ = true;
    bof_ = eof_ = false;
    modified_ = false;
    SetState(dsInsert);
    try {
        qsizetype next = 0;
        for (TField* field : fieldList_) {
            if (field->FieldKind() != fkData)
                continue;
            if (next >= values.size())
                break;
            const QVariant& value = values[next++];
            if (!VarIsEmptyOrNull(value))
                field->SetValue(value);
        }
        RunWithErrorEvent([this, append] { InternalAddRecord(*activeBuffer_, append); }, OnPostError);
    } catch (...) {
        Cancel();
        throw;
    }
    SetState(dsBrowse);
    modified_ = false;
    Resync();
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Delete()
{
    CheckActive();
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    if (IsEmpty())
        raiseMemDataError("Cannot perform this operation on an empty dataset");
    CheckBrowseMode();
    if (!CanModify())
        raiseMemDataError(memdata_text::kDataSetReadOnly);
    DoBeforeDelete();
    DoBeforeScroll();
    UpdateCursorPos();
    RunWithErrorEvent([this] { InternalDelete(); }, OnDeleteError);
    SetState(dsBrowse);
    Resync();
    DoAfterDelete();
    DoAfterScroll();
}

void TDataSet::Refresh()
{
    CheckBrowseMode();
    UpdateCursorPos();
    InternalRefresh();
    Resync();
}

void TDataSet::RunWithErrorEvent(const std::function<void()>& operation, const TDataSetErrorEvent& handler)
{
    for (;;) {
        try {
            operation();
            return;
        } catch (const MemDataError& error) {
            TDataAction action = daFail;
            if (handler)
                handler(*this, error, action);
            if (action == daFail)
                throw;
            if (action == daAbort)
                throw MemDataError(error.message());
        }
    }
}

TBookmark TDataSet::GetBookmark() const
{
    if (!recordInBuffer_ || !activeBuffer_ || GetBookmarkFlag(*activeBuffer_) != bfCurrent)
        return {};
    return GetBookmarkData(*activeBuffer_);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    if (bookmark.isEmpty())
        return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark);
    Resync();
    DoAfterScroll();
}

int TDataSet::RecordCount() const
{
    CheckActive();
    return GetRecordCount();
}

bool TDataSet::Locate(const QString&, const QVariant&, TLocateOptions)
{
    return false;
}

QVariant TDataSet::Lookup(const QString&, const QVariant&, const QString&)
{
    return VarNull();
}

QVariant TDataSet::GetStateFieldValue(TDataSetState state, const TField& field)
{
    TDataSetState saved = SetTempState(state);
    QVariant value = field.Value();
    RestoreState(saved);
    return value;
}

void TDataSet::FieldChanged(TField& field)
{
    modified_ = true;
    field.Change();
}

void TDataSet::CheckRequiredFields()
{
    for (TField* field : fieldList_)
        if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull())
            raiseMemDataError(memdata_text::kFieldRequired, field->DisplayName());
}

TDataSetState TDataSet::SetTempState(TDataSetState state)
{
    TDataSetState old = state_;
    state_ = state;
    return old;
}

bool TDataSet::HasCalcFields() const
{
    for (TField* field : fieldList_)
        if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup)
            return true;
    return false;
}

void TDataSet::GetCalcFields(RecordBuffer& buffer)
{
    if (!HasCalcFields())
        return;
    RecordBuffer* savedCalc = calcBuffer_;
    calcBuffer_ = &buffer;
    TDataSetState saved = SetTempState(dsCalcFields);
    try {
        ClearCalcFields(buffer);
        DoOnCalcFields();
        for (TField* field : fieldList_) {
            if (field->FieldKind() != fkLookup || field->LookupDataSet == nullptr ||
                !field->LookupDataSet->Active())
                continue;
            QVariantList keys;
            for (const QString& name : field->KeyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                TField* keyField = FindField(name.trimmed());
                keys.push_back(keyField ? keyField->Value() : VarNull());
            }
            QVariant key = keys.size() == 1 ? keys.front() : QVariant(keys);
            field->SetValue(
                field->LookupDataSet->Lookup(field->LookupKeyFields, key, field->LookupResultField));
        }
    } catch (...) {
        RestoreState(saved);
        calcBuffer_ = savedCalc;
        throw;
    }
    RestoreState(saved);
    calcBuffer_ = savedCalc;
}

} // namespace nv
