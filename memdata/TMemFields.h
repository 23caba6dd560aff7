// The column set of one in-memory dataset: its columns, its calculated-field list, its
// automatic-value columns and its stored rows.
//
// Stored rows. A record buffer has the full-width layout (every text its declared width, so a
// String(8000) column takes 8001 bytes). A stored row is a compact block instead, allocated once per
// row: the column slots in column order, each a flag byte followed by the value for fixed-size
// types or by a 32-bit offset (from the start of the row) for texts; then the texts, each with its
// terminating zero. Reading a value is still one offset lookup; a short text costs its length, not
// its declared width. Row blocks are owned by the row list and freed with std::free.
#pragma once

#include "memdata/TMemField.h"

#include <memory>
#include <vector>

namespace nv {

class TField;
class TMemData;

class TMemFields
{
public:
    explicit TMemFields(TMemData* dataSet);
    ~TMemFields();
    TMemFields(const TMemFields&) = delete;
    TMemFields& operator=(const TMemFields&) = delete;

    void Clear();
    TMemField* Add(TField* field);
    TMemField* AddField(TField* field);
    void RemoveField(TField* field);
    TMemField* FindByField(const TField* field) const;
    TMemField* Item(int n) const { return m_columns.at(static_cast<size_t>(n)).get(); }
    int Count() const { return static_cast<int>(m_columns.size()); }
    TMemData* DataSet() const { return m_dataSet; }
    int rowSize() const { return m_rowSize; }
    std::vector<TField*>& calcFields() { return m_calcFields; }
    const std::vector<TMemField*>& autoValueColumns() const { return m_autoValueColumns; }

    // The row list; absent (HasRowList false) while the dataset is closed.
    bool hasRowList() const { return m_hasRowList; }
    void createRowList();
    int RecordCount() const;
    // The row blocks, for sorting and searching: entries may be reordered (with the dataset's
    // parallel lists), never replaced or freed from outside.
    std::vector<char*>& Rows();
    char* Row(int n);

    void GetRecordData(char* buffer, int n);
    void SetRecordData(const char* buffer, int n);
    bool FieldValueAt(const char* buffer, void* destination, const TField* field) const;
    void StoreFieldValue(char* buffer, const void* source, const TField* field) const;
    void InsertRow(const char* buffer, int n, bool append);
    void RemoveRow(int n);
    // Moves the row at from to index to (the row list only).
    void moveRow(int from, int to);

    // Row building for the stream loader: column 0 starts a row in a staging buffer, the other
    // columns write into it, FinishRow stores it. Any other row access finishes a pending row first.
    char* startRow();
    char* pendingRow() { return m_pending ? m_staging.data() : nullptr; }
    void finishRow();

    // Bytes held by the stored rows (row blocks only), for the loader's memory cap.
    qint64 storedBytes() const { return m_storedBytes; }

    // Compact block from a full-width value area, and back.
    char* compactRow(const char* buffer) const;
    int compactSize(const char* buffer) const;
    void expandRow(const char* row, char* buffer) const;

private:
    friend class TMemField;
    void freeRows();
    int textBytesIn(const TMemField& column, const char* buffer) const;
    static qint64 blockSize(const char* block);

    TMemData* m_dataSet;
    std::vector<std::unique_ptr<TMemField>> m_columns;
    std::vector<TField*> m_calcFields;
    std::vector<TMemField*> m_autoValueColumns;
    std::vector<char*> m_rows;
    bool m_hasRowList = false;
    int m_rowSize = 0;
    int m_compactFixedSize = 0;
    std::vector<char> m_staging;
    bool m_pending = false;
    qint64 m_storedBytes = 0;
};

} // namespace nv
