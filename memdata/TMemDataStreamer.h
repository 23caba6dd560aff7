// What the stream loader holds while it reads one stream into a dataset: the dataset, the input,
// the dataset's data fields and one reader per stream field, in descriptor order.
#pragma once

#include "memdata/MemStreamInput.h"
#include "memdata/TMemFieldReader.h"

#include <QIODevice>

#include <memory>
#include <vector>

namespace nv {

class TField;
class TMemData;
class TMemField;

enum MemValueKind : quint8
{
    vkFixed,
    vkText,
    vkBlob
};

class TMemDataStreamer
{
public:
    TMemDataStreamer(TMemData& dataSet, QIODevice& stream);
    virtual ~TMemDataStreamer() = default;
    TMemDataStreamer(const TMemDataStreamer&) = delete;
    TMemDataStreamer& operator=(const TMemDataStreamer&) = delete;

    void CollectDataFields();
    TField* DataField(int i) const { return m_dataFields.at(static_cast<size_t>(i)); }
    int DataFieldCount() const { return static_cast<int>(m_dataFields.size()); }
    TMemFieldReader* Reader(int i) const { return m_readers.at(static_cast<size_t>(i)).get(); }
    int ReaderCount() const { return static_cast<int>(m_readers.size()); }
    // The first reader bound to the field, in descriptor order.
    TMemFieldReader* ReaderForField(const TField* field) const;
    TMemField* MemFieldOf(const TField* field) const;
    static MemValueKind ValueKindOf(TFieldType type);

protected:
    TMemData& m_dataSet;
    MemStreamInput m_input;
    std::vector<TField*> m_dataFields;
    std::vector<std::unique_ptr<TMemFieldReader>> m_readers;
};

} // namespace nv
