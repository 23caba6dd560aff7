// The dataset base: fields, the dataset states, the one active record buffer, navigation,
// editing, bookmarks and the data events. A concrete dataset supplies the storage through the
// protected Internal* operations, record buffers and field data access.
//
// Choices this base makes where a dataset base is left open:
// - One active record buffer (no buffer ring): a fetch that does not succeed leaves it unchanged.
// - Fields are made by code (AddField) while the dataset is closed; there are no field
//   definitions from which fields are created by default.
// - Attached controls are only a counter (DisableControls / EnableControls).
// - Edit on an empty dataset inserts a record; Delete on an empty one raises an error.
#pragma once

#include "memdata/FieldTypes.h"
#include "memdata/MemDataError.h"
#include "memdata/RecordBuffer.h"
#include "memdata/TField.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace nv {

using TBookmark = QByteArray;

enum TDataAction : quint8
{
    daFail,
    daAbort,
    daRetry
};

enum TLocateOption : quint8
{
    loCaseInsensitive = 1,
    loPartialKey = 2
};
using TLocateOptions = quint8;

class TDataSet
{
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
    using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
    using TDataSetErrorEvent = std::function<void(TDataSet&, const MemDataError&, TDataAction&)>;

    TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;
    virtual ~TDataSet();

    const QString& Name() const { return m_name; }
    void SetName(const QString& name) { m_name = name; }

    // Fields, owned by the dataset. Fields are added and removed only while the dataset is closed.
    TField* AddField(const QString& fieldName, TFieldType type, int size = 0, TFieldKind kind = fkData);
    void RemoveField(TField* field);
    const std::vector<TField*>& FieldList() const { return m_fieldList; }
    int FieldCount() const { return static_cast<int>(m_fieldList.size()); }
    TField* Fields(int index) const { return m_fieldList.at(static_cast<size_t>(index)); }
    TField* FindField(const QString& fieldName) const;   // letter case ignored; nullptr when absent
    TField* FieldByName(const QString& fieldName) const; // raises "Field '%s' not found"
    int BlobFieldCount() const { return m_blobFieldCount; }
    // Whether a component of this name (the dataset or one of its fields) exists, case ignored.
    bool HoldsComponent(const QString& name) const;

    void Open();
    void Close();
    bool Active() const { return m_state != dsInactive; }
    void SetActive(bool active) { active ? Open() : Close(); }
    TDataSetState State() const { return m_state; }
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    bool IsEmpty() const { return !m_recordInBuffer; }

    void First();
    void Last();
    void Next();
    void Prior();
    void Insert();
    void Append();
    void Edit();
    void Post();
    void Cancel();
    // The add-record path: a whole record stored at once, appended at the end or inserted at the
    // cursor, without an insert state left open. The values go to the data fields (neither
    // calculated nor lookup fields) in field order; a missing, Null or Empty value leaves its field
    // null. The record becomes the current one. A value a field refuses stores nothing.
    void AppendRecord(const QVariantList& values);
    void InsertRecord(const QVariantList& values);
    void Delete();
    void Refresh();
    void CheckBrowseMode();
    void CheckActive() const;
    bool Modified() const { return m_modified; }
    bool CanModify() const { return GetCanModify(); }

    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark& bookmark);
    virtual bool BookmarkValid(const TBookmark& bookmark) const = 0;
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) const = 0;

    int RecordCount() const;
    virtual int RecNo() { return -1; }
    virtual void SetRecNo(int) {}

    void DisableControls() { ++m_disableCount; }
    void EnableControls()
    {
        if (m_disableCount > 0)
            --m_disableCount;
    }
    bool ControlsDisabled() const { return m_disableCount > 0; }

    bool Filtered() const { return m_filtered; }
    virtual void SetFiltered(bool filtered) { m_filtered = filtered; }
    const TFilterRecordEvent& OnFilterRecord() const { return m_onFilterRecord; }
    virtual void SetOnFilterRecord(TFilterRecordEvent handler) { m_onFilterRecord = std::move(handler); }

    // Searching; a dataset that searches overrides these (by default nothing is found).
    virtual bool Locate(const QString& keyFields, const QVariant& keyValues, TLocateOptions options);
    virtual QVariant Lookup(const QString& keyFields, const QVariant& keyValues, const QString& resultFields);

    // Brings the storage's cursor to the active record, and the active record to the storage's cursor.
    void UpdateCursorPos();
    void Resync();

    // Field data access, called by TField. buffer nullptr on reading asks only whether there is a value;
    // on writing it stores null.
    virtual bool GetFieldData(const TField& field, void* buffer) const = 0;
    virtual void SetFieldData(TField& field, const void* buffer) = 0;
    virtual bool GetBlobFieldData(const TField& field, QByteArray& blob) const = 0;
    virtual void SetBlobFieldData(TField& field, const QByteArray& blob) = 0;
    virtual QVariant GetStateFieldValue(TDataSetState state, const TField& field);

    // Events.
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
        AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
        AfterScroll, OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

protected:
    // Storage supplied by the concrete dataset.
    virtual std::unique_ptr<RecordBuffer> AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(std::unique_ptr<RecordBuffer>& buffer) { buffer.reset(); }
    virtual void InternalInitRecord(RecordBuffer& buffer) = 0;
    virtual TGetResult GetRecord(RecordBuffer& buffer, TGetMode mode, bool check) = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalPost() = 0;
    virtual void InternalDelete() = 0;
    virtual void InternalInsert() {}
    virtual void InternalEdit() {}
    virtual void InternalCancel() {}
    virtual void InternalAddRecord(RecordBuffer& buffer, bool append) = 0;
    virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
    virtual void InternalSetToRecord(RecordBuffer& buffer) = 0;
    virtual void InternalRefresh() {}
    virtual TBookmarkFlag GetBookmarkFlag(const RecordBuffer& buffer) const = 0;
    virtual void SetBookmarkFlag(RecordBuffer& buffer, TBookmarkFlag flag) = 0;
    virtual TBookmark GetBookmarkData(const RecordBuffer& buffer) const = 0;
    virtual void SetBookmarkData(RecordBuffer& buffer, const TBookmark& bookmark) = 0;
    virtual int GetRecordCount() const = 0;
    virtual bool GetCanModify() const { return true; }
    virtual void ClearCalcFields(RecordBuffer&) {}
    // A field is about to be removed and freed.
    virtual void FieldRemoved(TField*) {}

    // Event firing; a dataset may suppress events by overriding these.
    virtual void DoBeforeOpen() { Fire(BeforeOpen); }
    virtual void DoAfterOpen() { Fire(AfterOpen); }
    virtual void DoBeforeClose() { Fire(BeforeClose); }
    virtual void DoAfterClose() { Fire(AfterClose); }
    virtual void DoBeforeInsert() { Fire(BeforeInsert); }
    virtual void DoAfterInsert() { Fire(AfterInsert); }
    virtual void DoBeforeEdit() { Fire(BeforeEdit); }
    virtual void DoAfterEdit() { Fire(AfterEdit); }
    virtual void DoBeforePost() { Fire(BeforePost); }
    virtual void DoAfterPost() { Fire(AfterPost); }
    virtual void DoBeforeCancel() { Fire(BeforeCancel); }
    virtual void DoAfterCancel() { Fire(AfterCancel); }
    virtual void DoBeforeDelete() { Fire(BeforeDelete); }
    virtual void DoAfterDelete() { Fire(AfterDelete); }
    virtual void DoBeforeScroll() { Fire(BeforeScroll); }
    virtual void DoAfterScroll() { Fire(AfterScroll); }
    virtual void DoOnCalcFields() { Fire(OnCalcFields); }
    virtual void DoOnNewRecord() { Fire(OnNewRecord); }

    // The field-change data event: marks the record modified and runs the field's OnChange.
    void FieldChanged(TField& field);
    void AddRecord(const QVariantList& values, bool append);
    void CheckRequiredFields();
    void SetState(TDataSetState state) { m_state = state; }
    TDataSetState SetTempState(TDataSetState state);
    void RestoreState(TDataSetState state) { m_state = state; }
    RecordBuffer* ActiveBuffer() const { return m_activeBuffer.get(); }
    RecordBuffer* CalcBuffer() const { return m_calcBuffer; }
    // Computes the calculated and lookup fields of a fetched record.
    void GetCalcFields(RecordBuffer& buffer);
    bool HasCalcFields() const;
    // Marks the active buffer as holding no record.
    void ClearBuffers();
    // Releases the active buffer without calling into the storage; for a derived destructor.
    void ReleaseBuffersForDestruction();
    bool Destroying() const { return m_destroying; }
    void SetDestroying() { m_destroying = true; }

private:
    void Fire(const TDataSetNotifyEvent& event)
    {
        if (event)
            event(*this);
    }
    void FetchFirst(TGetMode mode);
    void BeginInsertAppend(bool append);
    void RunWithErrorEvent(const std::function<void()>& operation, const TDataSetErrorEvent& handler);
    void RecountBlobFields();

    QString m_name;
    std::vector<std::unique_ptr<TField>> m_fields;
    std::vector<TField*> m_fieldList;
    int m_blobFieldCount = 0;
    TDataSetState m_state = dsInactive;
    std::unique_ptr<RecordBuffer> m_activeBuffer;
    RecordBuffer* m_calcBuffer = nullptr;
    bool m_recordInBuffer = false;
    bool m_bof = true;
    bool m_eof = true;
    bool m_modified = false;
    bool m_filtered = false;
    bool m_destroying = false;
    int m_disableCount = 0;
    TFilterRecordEvent m_onFilterRecord;
};

} // namespace nv
