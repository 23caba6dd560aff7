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
    // m_fields owns the field while m_fieldList holds the same pointers in the same order;
    // RemoveField depends on that shared index.
    m_fields.push_back(std::make_unique<TField>(this, fieldName, type, size, kind));
    m_fieldList.push_back(m_fields.back().get());
    RecountBlobFields();
    return m_fieldList.back();
}

void TDataSet::RemoveField(TField* field)
{
    if (Active())
        raiseMemDataError(memdata_text::kDataSetOpen);
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].get() == field) {
            FieldRemoved(field);
            // FieldRemoved runs first because erasing the unique_ptr frees the field. A pointer
            // not found removes nothing, but the blob numbering is still recounted.
            m_fieldList.erase(m_fieldList.begin() + static_cast<std::ptrdiff_t>(i));
            m_fields.erase(m_fields.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    RecountBlobFields();
}

// Blob fields are numbered in field order and every other field gets -1; for example Text, Blob,
// Int, Blob gives -1, 0, -1, 1 and a count of 2.
void TDataSet::RecountBlobFields()
{
    m_blobFieldCount = 0;
    for (TField* field : m_fieldList)
        field->SetOffset(field->IsBlob() ? m_blobFieldCount++ : -1);
}

TField* TDataSet::FindField(const QString& fieldName) const
{
    for (TField* field : m_fieldList)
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
    // An empty name never matches, even when the dataset or a field has no name.
    if (name.isEmpty())
        return false;
    if (m_name.compare(name, Qt::CaseInsensitive) == 0)
        return true;
    for (TField* field : m_fieldList)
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
        // If InternalOpen or AllocRecordBuffer throws, the state returns to inactive and the
        // exception goes on; BeforeOpen has already fired by then.
        InternalOpen();
        m_activeBuffer = AllocRecordBuffer();
    } catch (...) {
        SetState(dsInactive);
        throw;
    }
    SetState(dsBrowse);
    FetchFirst(gmNext);
    // FetchFirst clears m_bof on success, so it is set here: a freshly opened dataset is at its
    // beginning.
    m_bof = true;
    DoAfterOpen();
    if (!IsEmpty())
        DoAfterScroll();
}

void TDataSet::Close()
{
    if (!Active())
        return;
    DoBeforeClose();
    // The state becomes inactive before the buffer is freed and the storage is closed, so Active()
    // is already false during InternalClose and AfterClose.
    SetState(dsInactive);
    m_recordInBuffer = false;
    m_bof = m_eof = true;
    m_modified = false;
    FreeRecordBuffer(m_activeBuffer);
    InternalClose();
    DoAfterClose();
}

void TDataSet::ReleaseBuffersForDestruction()
{
    m_state = dsInactive;
    m_recordInBuffer = false;
    FreeRecordBuffer(m_activeBuffer);
}

void TDataSet::ClearBuffers()
{
    m_recordInBuffer = false;
}

// On failure m_recordInBuffer stays false from ClearBuffers, so IsEmpty() reports the dataset as
// empty.
void TDataSet::FetchFirst(TGetMode mode)
{
    ClearBuffers();
    if (GetRecord(*m_activeBuffer, mode, false) == grOK) {
        m_recordInBuffer = true;
        m_bof = m_eof = false;
        GetCalcFields(*m_activeBuffer);
    } else {
        m_bof = m_eof = true;
    }
}

void TDataSet::First()
{
    CheckBrowseMode();
    DoBeforeScroll();
    InternalFirst();
    FetchFirst(gmNext);
    m_bof = true;
    DoAfterScroll();
}

void TDataSet::Last()
{
    CheckBrowseMode();
    DoBeforeScroll();
    InternalLast();
    FetchFirst(gmPrior);
    m_eof = true;
    DoAfterScroll();
}

void TDataSet::Next()
{
    CheckBrowseMode();
    if (m_eof)
        return;
    DoBeforeScroll();
    // The storage cursor is first placed on the active record so that gmNext moves from it. If the
    // fetch fails, the buffer keeps its record and only m_eof is set.
    UpdateCursorPos();
    if (GetRecord(*m_activeBuffer, gmNext, true) == grOK) {
        m_recordInBuffer = true;
        m_bof = false;
        GetCalcFields(*m_activeBuffer);
    } else {
        m_eof = true;
    }
    DoAfterScroll();
}

void TDataSet::Prior()
{
    CheckBrowseMode();
    if (m_bof)
        return;
    DoBeforeScroll();
    UpdateCursorPos();
    if (GetRecord(*m_activeBuffer, gmPrior, true) == grOK) {
        m_recordInBuffer = true;
        m_eof = false;
        GetCalcFields(*m_activeBuffer);
    } else {
        m_bof = true;
    }
    DoAfterScroll();
}

void TDataSet::UpdateCursorPos()
{
    // Only a buffer flagged bfCurrent holds a stored record; an inserted or appended buffer has no
    // position to go back to.
    if (m_recordInBuffer && m_activeBuffer && (m_state == dsBrowse || m_state == dsEdit) &&
        GetBookmarkFlag(*m_activeBuffer) == bfCurrent)
        InternalSetToRecord(*m_activeBuffer);
}

void TDataSet::Resync()
{
    if (!m_activeBuffer)
        return;
    // After a delete or a post the current record may be gone, so the next and then the prior
    // record are tried; if none exists the dataset counts as empty.
    for (TGetMode mode : {gmCurrent, gmNext, gmPrior}) {
        if (GetRecord(*m_activeBuffer, mode, false) == grOK) {
            m_recordInBuffer = true;
            m_bof = m_eof = false;
            GetCalcFields(*m_activeBuffer);
            return;
        }
    }
    m_recordInBuffer = false;
    m_bof = m_eof = true;
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    // An edit with changes is posted and an edit without changes is cancelled, so navigation never
    // leaves an insert or edit open.
    if (m_state == dsEdit || m_state == dsInsert) {
        if (m_modified)
            Post();
        else
            Cancel();
    } else if (m_state == dsSetKey) {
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
    // Append moves the storage cursor to the end, and insert moves it to the active record. The
    // bookmark flag set below (bfEOF or bfInserted) is what tells the storage which one it was.
    if (append)
        InternalLast();
    else
        UpdateCursorPos();
    InternalInitRecord(*m_activeBuffer);
    ClearCalcFields(*m_activeBuffer);
    SetBookmarkFlag(*m_activeBuffer, append ? bfEOF : bfInserted);
    m_recordInBuffer = true;
    m_bof = m_eof = false;
    m_modified = false;
    SetState(dsInsert);
    try {
        InternalInsert();
        DoOnNewRecord();
    } catch (...) {
        // A failure in InternalInsert or OnNewRecord cancels the new record, so the dataset is
        // back in browse mode when the exception arrives.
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
    // This check comes before CheckActive, so calling Edit while already editing does nothing.
    if (m_state == dsEdit || m_state == dsInsert)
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
    m_modified = false;
    SetState(dsEdit);
    DoAfterEdit();
}

void TDataSet::Post()
{
    CheckActive();
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    DoBeforePost();
    // The state becomes browse only after InternalPost succeeds; if it throws, the record stays in
    // edit or insert, so it can be corrected and posted again.
    RunWithErrorEvent([this] { InternalPost(); }, OnPostError);
    SetState(dsBrowse);
    m_modified = false;
    Resync();
    DoAfterPost();
}

void TDataSet::Cancel()
{
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    DoBeforeCancel();
    InternalCancel();
    SetState(dsBrowse);
    m_modified = false;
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
    InternalInitRecord(*m_activeBuffer);
    ClearCalcFields(*m_activeBuffer);
    SetBookmarkFlag(*m_activeBuffer, append ? bfEOF : bfInserted);
    m_recordInBuffer = true;
    m_bof = m_eof = false;
    m_modified = false;
    SetState(dsInsert);
    try {
        qsizetype next = 0;
        // Values are matched to data fields in order, and calculated and lookup fields are
        // skipped. For example, with fields A (data), C (calculated) and B (data), the values {1,
        // 2} go to A and B. Extra values are ignored.
        for (TField* field : m_fieldList) {
            if (field->FieldKind() != fkData)
                continue;
            if (next >= values.size())
                break;
            const QVariant& value = values[next++];
            if (!VarIsEmptyOrNull(value))
                field->SetValue(value);
        }
        RunWithErrorEvent([this, append] { InternalAddRecord(*m_activeBuffer, append); }, OnPostError);
    } catch (...) {
        Cancel();
        throw;
    }
    SetState(dsBrowse);
    m_modified = false;
    Resync();
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Delete()
{
    CheckActive();
    // An unposted insert has nothing stored yet, so deleting it only discards it.
    if (m_state == dsInsert) {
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
    // daRetry runs the operation again, and keeps doing so for as long as the handler returns
    // daRetry. daFail rethrows the original error. daAbort throws a new MemDataError that carries
    // the same message.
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
    // The bookmark is empty when there is no record, or when the active buffer is a new record
    // that has not been posted.
    if (!m_recordInBuffer || !m_activeBuffer || GetBookmarkFlag(*m_activeBuffer) != bfCurrent)
        return {};
    return GetBookmarkData(*m_activeBuffer);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    // An empty bookmark, such as one taken on an empty dataset, does nothing and fires no scroll
    // events.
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
    // The previous state is returned so it can be restored once the value has been read in the
    // requested state.
    TDataSetState saved = SetTempState(state);
    QVariant value = field.Value();
    RestoreState(saved);
    return value;
}

void TDataSet::FieldChanged(TField& field)
{
    m_modified = true;
    field.Change();
}

void TDataSet::CheckRequiredFields()
{
    for (TField* field : m_fieldList)
        if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull())
            raiseMemDataError(memdata_text::kFieldRequired, field->DisplayName());
}

TDataSetState TDataSet::SetTempState(TDataSetState state)
{
    TDataSetState old = m_state;
    m_state = state;
    return old;
}

bool TDataSet::HasCalcFields() const
{
    for (TField* field : m_fieldList)
        if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup)
            return true;
    return false;
}

void TDataSet::GetCalcFields(RecordBuffer& buffer)
{
    if (!HasCalcFields())
        return;
    // The previous calc buffer and state are saved, so they are restored after this call, on
    // success and on exception alike.
    RecordBuffer* savedCalc = m_calcBuffer;
    m_calcBuffer = &buffer;
    TDataSetState saved = SetTempState(dsCalcFields);
    try {
        ClearCalcFields(buffer);
        DoOnCalcFields();
        for (TField* field : m_fieldList) {
            if (field->FieldKind() != fkLookup || field->LookupDataSet == nullptr ||
                !field->LookupDataSet->Active())
                continue;
            QVariantList keys;
            // KeyFields are separated by ';', and a name with no field gives Null. For example,
            // "Id;Code" gives a list of two values, while "Id" alone passes its single value
            // unwrapped.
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
        m_calcBuffer = savedCalc;
        throw;
    }
    RestoreState(saved);
    m_calcBuffer = savedCalc;
}

} // namespace nv
