// The in-memory dataset: a table held entirely in memory on top of the dataset base. It supplies
// the storage the base leaves open: the column set and its rows, record buffers, field values,
// record ids and bookmarks, navigation and editing, blob slots, delimited text files and loading
// from the dataset stream format.
//
// Layout of a record buffer: the value area (row size bytes, one slot per non-blob column), the
// record id (4 bytes, the bookmark), the bookmark flag (1 byte); blob values sit beside it
// (RecordBuffer). Stored rows are compact blocks (TMemFields.h).
//
// Sorting, searching, filtering, index items, blob streams and persistence build on the hooks in
// the "ordering" section below (TMemDataOrder.cpp holds their plain forms: no sort order, no filter).
#pragma once

#include "memdata/MemLoadReport.h"
#include "memdata/RowOrder.h"
#include "memdata/StoredValueComparer.h"
#include "memdata/TDataSet.h"
#include "memdata/TMemFields.h"
#include "memdata/TMemIndexes.h"
#include "memdata/TMemPersistent.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

namespace nv {

// One blob value per blob field of the dataset, in blob-field order; an empty value is no blob.
using MemBlobSlots = std::vector<QByteArray>;

enum TMemSortOption : quint8
{
    soDesc = 1,
    soCaseInsensitive = 2
};
using TMemSortOptions = quint8;

class TMemBlobStream;
enum TBlobStreamMode : quint8;

class TMemData : public TDataSet
{
public:
    TMemData();
    ~TMemData() override;

    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    TMemSortOptions SortOptions() const { return m_sortOptions; }
    const QString& SortedField() const { return m_sortedFieldName; }

    // Replaces all rows by the rows of a dataset stream read from the device's current position.
    // The rows read completely are kept; report, when given, receives the stream's descriptors and
    // whether the stream ended where a row ended (and why not), also when the load raises.
    void LoadFromStream(QIODevice& stream, MemLoadReport* report = nullptr);
    // Limits that a stream load may not pass ("The data is incorrect" when it would): rows, and bytes
    // of stored rows and blobs. The defaults fit any statement batch a till sends.
    void setLoadLimits(qint64 maxRows, qint64 maxBytes);
    qint64 maxLoadRows() const { return m_maxLoadRows; }
    qint64 maxLoadBytes() const { return m_maxLoadBytes; }

    virtual void SaveDelimitedFile(const QString& fileName);
    virtual void LoadDelimitedFile(const QString& fileName);

    // Storage.
    TMemFields& memFields() { return m_memFields; }
    const TMemFields& memFields() const { return m_memFields; }
    int rowSize() const { return m_rowSize; }
    int blobAreaStart() const { return m_blobAreaStart; }
    int RecordBufferSize() const { return m_rowSize + 5; }
    // Record size as the base sees it; 32 bits, so a wide row is never reported cut short.
    int RecordSize() const { return m_rowSize; }
    TField* recIdField() const { return m_recIdField; }
    void CreateRecIdField();
    bool isLoading() const { return m_loading; }
    void setLoading(bool loading) { m_loading = loading; }
    int currentRow() const { return m_currentRow; }
    const std::vector<qint32>& recordIds() const { return m_recordIds; }
    qint32 lastRecordId() const { return m_lastRecordId; }
    void ResetRecordIds();
    virtual bool IsSupportedFieldType(TFieldType type) const { return StreamTypeOf(type) != -1; }
    // Data fields: neither calculated nor lookup fields, in field order.
    std::vector<TField*> DataFields() const;

    // Field values.
    RecordBuffer* GetActiveRecordBuffer() const;
    bool GetFieldData(const TField& field, void* buffer) const override;
    void SetFieldData(TField& field, const void* buffer) override;
    bool GetBlobFieldData(const TField& field, QByteArray& blob) const override;
    void SetBlobFieldData(TField& field, const QByteArray& blob) override;
    QVariant GetStateFieldValue(TDataSetState state, const TField& field) override;
    std::vector<char> AllocFieldBuffer(const TField& field) const;
    static int StoredTextLength(TFieldType type, const void* value, int limit);
    static QVariant BufferToVariant(const void* value, const TField& field);
    static qint32 ReadIntegerValue(TFieldType type, const void* value);
    static qint64 ReadInt64Value(const void* value);
    static double ReadFloatValue(const void* value);
    static QDateTime ReadDateTimeValue(TFieldType type, const void* value);
    static QString TextFromBuffer(const void* value, int limit);

    // Blob slots: one slot array per stored row (nullptr until something is stored for it).
    std::vector<std::unique_ptr<MemBlobSlots>>& blobList() { return m_blobList; }
    virtual void SetBlobSlot(MemBlobSlots& slots, int slot, const QByteArray& text);
    void FreeAllBlobs();
    void LoadRecordBlobs(RecordBuffer& buffer);
    void StoreRecordBlobs(RecordBuffer& buffer);

    // Cursor.
    int RecNo() override;
    void SetRecNo(int n) override;
    int RecNoToIndex(int n);
    bool BookmarkValid(const TBookmark& bookmark) const override;
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override;
    void GetLookupFields(std::vector<TField*>& list) const;
    QVariant FieldValuesToVariant(const QString& names) const;

    // Ordering: sort order, filter list and index items (plain forms in TMemDataOrder.cpp).
    bool filterInEffect() const { return m_filterInEffect; }
    std::vector<qint32>& filterList() { return m_filterList; }
    int filterPosition() const { return m_filterPosition; }
    TField* sortedFieldRef() const { return m_sortedField; }
    bool IsFiltering() const;
    void Resort();
    virtual void UpdateFilters();
    virtual void FilterCurrentRecord();
    virtual int LocateRecNo(const QVariant& keyValues, const QString& keyFields);
    void AddToFilterList();
    void RecordChanged(bool sortedValueChanged);
    void MoveRecordToSortedPlace();

    // ---- comparison, sorting, searching, filtering, index items (TMemDataOrder.cpp,
    // TMemDataSearch.cpp), blob streams and persistence (TMemDataBlobs.cpp) ----
    static StoredValueComparer::Kind comparerKindOf(TFieldType type);
    // Stored values (nullptr = null, sorted first) of a column's type: -1, 0, 1.
    int CompareTypedValues(const void* a, const void* b, bool ignoreCase, const TMemField& column) const;
    // The same with the letter-case option of SortOptions.
    int CompareFieldValues(const void* a, const void* b, const TMemField& column) const;
    int CompareBuffers(const void* a, const void* b, const TField& field) const;
    // The row ordering by a column under the given options (ties by the hidden record number).
    RowOrder orderFor(const TMemField& column, TMemSortOptions options) const;
    void ChangeSortedField(const QString& name);
    void SetSortedField(const QString& name) { ChangeSortedField(name); }
    void ChangeSortOptions(TMemSortOptions options);
    void SetSortOptions(TMemSortOptions options) { ChangeSortOptions(options); }
    TMemSortOptions SortOptionsOf() const { return m_sortOptions; }
    // Sorts rows (and a parallel list of the same length) by the column; answers the permutation
    // (element k: the former index of the row now at k).
    std::vector<qint32> SortRows(std::vector<const char*>& rows, const TMemField& column,
                                 TMemSortOptions options, std::vector<qint32>* parallel) const;
    // Binary search for a stored key (nullptr = null): found when an equal row exists, position the
    // first such row, or the place where the key would go.
    bool FindSortedPosition(const void* key, TMemSortOptions options, int& position) const;
    bool FindInSorted(const std::vector<const char*>& rows, const TField& field, TMemSortOptions options,
                      const void* key, int& position) const;
    void ShiftFilterList(int from, int to);
    bool IsIndexedField(const TField* field) const;

    void SetFiltered(bool filtered) override;
    void SetOnFilterRecord(TFilterRecordEvent handler) override;

    bool Locate(const QString& keyFields, const QVariant& keyValues, TLocateOptions options) override;
    QVariant Lookup(const QString& keyFields, const QVariant& keyValues,
                    const QString& resultFields) override;
    // The 0-based visible position of the first visible row matching the key, or -1.
    int FindRecordByKey(const QString& keyFields, const QVariant& keyValues, TLocateOptions options);
    std::vector<TField*> ValidateKeyFields(const QString& keyFields) const;

    TMemIndexes& Indexes() { return *m_indexes; }
    void AssignIndexes(const TMemIndexes& source);
    TMemPersistent& Persistent() { return *m_persistent; }
    void AssignPersistent(const TMemPersistent& source);
    // While the dataset is read from its stored form, index items only remember their field
    // names; the end applies them and, with poLoad, loads the stored rows.
    void beginReadStoredForm();
    void endReadStoredForm();
    bool isReadingStoredForm() const { return m_readingStoredForm; }

    std::unique_ptr<TMemBlobStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
    static QByteArray ReadBlobSlot(const MemBlobSlots* slots, int slot);
    static QByteArray GetBlobData(const RecordBuffer& buffer, const TField& field);
    static void ClearBlobSlots(MemBlobSlots& slots);
    static void FreeBlobSlots(MemBlobSlots& slots);
    void SetBlobDataAt(RecordBuffer& buffer, int slot, const QByteArray& text);
    void StoreBlobText(RecordBuffer& buffer, const TField& field, const QByteArray& text);
    QByteArray ReadCurrentBlob(const TField& field) const;
    void RestoreBlobSlot(const TField& field);
    bool IsActiveRecordBuffer(const RecordBuffer* buffer) const;
    void BlobFieldChanged(TField& field);

protected:
    std::unique_ptr<RecordBuffer> AllocRecordBuffer() override;
    void InternalInitRecord(RecordBuffer& buffer) override;
    TGetResult GetRecord(RecordBuffer& buffer, TGetMode mode, bool check) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return m_cursorOpen; }
    void InternalFirst() override;
    void InternalLast() override;
    void InternalPost() override;
    void InternalDelete() override;
    void InternalInsert() override;
    void InternalAddRecord(RecordBuffer& buffer, bool append) override;
    void InternalGotoBookmark(const TBookmark& bookmark) override;
    void InternalSetToRecord(RecordBuffer& buffer) override;
    void InternalRefresh() override;
    TBookmarkFlag GetBookmarkFlag(const RecordBuffer& buffer) const override;
    void SetBookmarkFlag(RecordBuffer& buffer, TBookmarkFlag flag) override;
    TBookmark GetBookmarkData(const RecordBuffer& buffer) const override;
    void SetBookmarkData(RecordBuffer& buffer, const TBookmark& bookmark) override;
    int GetRecordCount() const override;
    bool GetCanModify() const override { return !m_readOnly || m_loading; }
    void ClearCalcFields(RecordBuffer& buffer) override;
    void FieldRemoved(TField* field) override;

    // Events that do not fire while the dataset loads rows by itself.
    void DoBeforeOpen() override;
    void DoAfterOpen() override;
    void DoBeforeClose() override;
    void DoAfterClose() override;
    void DoBeforeInsert() override;
    void DoAfterInsert() override;
    void DoBeforePost() override;
    void DoAfterPost() override;
    void DoAfterCancel() override;
    void DoOnNewRecord() override;

    // Whether the sorted field's value in the active buffer differs from the stored current row.
    bool sortedValueChanged();
    // Index items: every change that may break their order marks them.
    void indexesMarkDirty();
    void indexesRecordRemoved(int row);
    void indexesRecordChanged(int row);

    int indexOfRecordId(qint32 id) const;
    int visibleCount() const;

    // Searching and blob helpers (TMemDataSearch.cpp, TMemDataBlobs.cpp).
    struct LocateKey;
    int CompareTextPrefix(const LocateKey& key, const char* rowValue, TLocateOptions options) const;
    bool keyMatchesRow(const LocateKey& key, int row, TLocateOptions options) const;
    bool LocateMatchesSortCase(const TField* field, TLocateOptions options) const;
    bool canSearchInOrder(const LocateKey& key, TLocateOptions options) const;
    int LocateIndexed(const LocateKey& key, const std::vector<LocateKey>& keys, TLocateOptions options);
    QVariant LookupFieldValue(const TField* field, int row) const;
    int currentBlobRow() const;
    void loadPersistentOnOpen();

    bool m_cursorOpen = false;
    TMemFields m_memFields;
    int m_blobAreaStart = 5;
    int m_rowSize = 0;
    int m_currentRow = -1;
    int m_filterPosition = -1;
    std::vector<qint32> m_recordIds;
    std::vector<std::unique_ptr<MemBlobSlots>> m_blobList;
    std::vector<qint32> m_filterList;
    qint32 m_lastRecordId = 0;
    bool m_readOnly = false;
    TField* m_recIdField = nullptr;
    TMemSortOptions m_sortOptions = 0;
    QString m_sortedFieldName;
    TField* m_sortedField = nullptr;
    bool m_loading = false;
    char m_textDelimiter = '\t';
    bool m_filterInEffect = false;
    int m_lowerSearchBound = -1;
    int m_upperSearchBound = -1;
    qint64 m_maxLoadRows = 10'000'000;
    qint64 m_maxLoadBytes = qint64(2) * 1024 * 1024 * 1024;
    // Index items and the persistence holder (TMemDataOrder.cpp, TMemDataBlobs.cpp).
    std::unique_ptr<TMemIndexes> m_indexes = std::make_unique<TMemIndexes>(this);
    std::unique_ptr<TMemPersistent> m_persistent = std::make_unique<TMemPersistent>(this);
    bool m_readingStoredForm = false;
};

// Null when the field is null; a WideString field's value as a string; otherwise its value.
QVariant FieldToVariant(const TField& field);

// A component name for a new field: characters other than digits and codes 65..122 become "_",
// a leading digit gets "_" in front, and a number is appended when the owner holds the name.
QString UniqueComponentName(const TDataSet* owner, const QString& text);

} // namespace nv
