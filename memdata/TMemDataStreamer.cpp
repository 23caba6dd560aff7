// Fields and readers of one stream load.
#include "memdata/TMemDataStreamer.h"

#include "memdata/TField.h"
#include "memdata/TMemData.h"

namespace nv {

TMemDataStreamer::TMemDataStreamer(TMemData& dataSet, QIODevice& stream) : dataSet_(dataSet), input_(stream)
{
}

void TMemDataStreamer::CollectDataFields()
{
    dataFields_ = dataSet_.DataFields();
}

TMemFieldReader* TMemDataStreamer::ReaderForField(const TField* field) const
{
    for (const auto& reader : readers_)
        if (reader->Field() == field)
            return reader.get();
    return nullptr;
}

TMemField* TMemDataStreamer::MemFieldOf(const TField* field) const
{
    return dataSet_.MemFields().FindByField(field);
}

TMemValueKind TMemDataStreamer::ValueKindOf(TFieldType type)
{
    if (isBlobType(type))
        return vkBlob;
    if (CharSizeOf(type) > 0)
        return vkText;
    return vkFixed;
}

} // namespace nv
