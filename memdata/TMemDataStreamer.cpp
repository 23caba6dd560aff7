// Fields and readers of one stream load.
#include "memdata/TMemDataStreamer.h"

#include "memdata/TField.h"
#include "memdata/TMemData.h"

namespace nv {

TMemDataStreamer::TMemDataStreamer(TMemData& dataSet, QIODevice& stream) : m_dataSet(dataSet), m_input(stream)
{
}

void TMemDataStreamer::CollectDataFields()
{
    // Assigning into the vector copies the dataset's list as it is now, so fields the dataset
    // gains later are not seen until this is called again.
    m_dataFields = m_dataSet.DataFields();
}

TMemFieldReader* TMemDataStreamer::ReaderForField(const TField* field) const
{
    // Linear scan over every reader; nullptr when no reader is bound to the field.
    for (const auto& reader : m_readers)
        if (reader->Field() == field)
            return reader.get();
    return nullptr;
}

TMemField* TMemDataStreamer::MemFieldOf(const TField* field) const
{
    return m_dataSet.memFields().FindByField(field);
}

MemValueKind TMemDataStreamer::ValueKindOf(TFieldType type)
{
    // The blob test comes first, so a blob type is classed as blob whatever its character size.
    if (isBlobType(type))
        return vkBlob;
    if (CharSizeOf(type) > 0)
        return vkText;
    return vkFixed;
}

} // namespace nv
