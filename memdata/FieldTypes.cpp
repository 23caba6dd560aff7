// Type tables of the dataset base: stream numbers, names, value widths.
#include "memdata/FieldTypes.h"

#include <array>

namespace nv {

namespace {

// Index = stream type number - 1.
constexpr std::array<TFieldType, 24> kStreamTypes = {
    ftString,     ftSmallint, ftInteger,     ftWord,       ftBoolean,  ftFloat, ftCurrency,  ftBCD,
    ftDate,       ftTime,     ftDateTime,    ftAutoInc,    ftBlob,     ftMemo,  ftGraphic,   ftFmtMemo,
    ftParadoxOle, ftDBaseOle, ftTypedBinary, ftWideString, ftLargeint, ftGuid,  ftTimeStamp, ftFMTBcd,
};

// Indexed by the TFieldType value itself, from ftUnknown at 0 to ftFMTBcd as the last entry, so
// the order must follow the enum.
constexpr std::array<const char*, ftFMTBcd + 1> kTypeNames = {
    "Unknown",    "String",    "Smallint",  "Integer",    "Word",      "Boolean",     "Float",   "Currency",
    "BCD",        "Date",      "Time",      "DateTime",   "Bytes",     "VarBytes",    "AutoInc", "Blob",
    "Memo",       "Graphic",   "FmtMemo",   "ParadoxOle", "DBaseOle",  "TypedBinary", "Cursor",  "FixedChar",
    "WideString", "Largeint",  "ADT",       "Array",      "Reference", "DataSet",     "OraBlob", "OraClob",
    "Variant",    "Interface", "IDispatch", "Guid",       "TimeStamp", "FMTBcd",
};

} // namespace

// A linear search returning the 1-based stream number: ftString gives 1 and ftFMTBcd gives 24. A
// type that is not streamed, such as ftBytes, gives -1.
int StreamTypeOf(TFieldType type)
{
    for (size_t i = 0; i < kStreamTypes.size(); ++i)
        if (kStreamTypes[i] == type)
            return static_cast<int>(i) + 1;
    return -1;
}

TFieldType FieldTypeOfStream(int number)
{
    // Numbers outside 1 to 24 give ftUnknown rather than reading past the table.
    if (number < 1 || number > static_cast<int>(kStreamTypes.size()))
        return ftUnknown;
    return kStreamTypes[static_cast<size_t>(number - 1)];
}

QString fieldTypeName(TFieldType type)
{
    // Values beyond ftFMTBcd fall back to "Unknown".
    if (type < kTypeNames.size())
        return QString::fromLatin1(kTypeNames[type]);
    return QStringLiteral("Unknown");
}

bool isBlobType(TFieldType type)
{
    switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
        return true;
    default:
        return false;
    }
}

// Bytes per character of the text types; every other type gives 0.
int CharSizeOf(TFieldType type)
{
    switch (type) {
    case ftString:
    case ftGuid:
        return 1;
    case ftWideString:
        return 2;
    default:
        return 0;
    }
}

int fieldDataSizeOf(TFieldType type, int size)
{
    switch (type) {
    // Text takes one character more than the declared size: ftString of 10 gives 11 bytes,
    // ftWideString of 10 gives 22, and a negative size counts as 0.
    case ftString:
    case ftGuid:
    case ftWideString:
        // Sizes are kept in 32 bits throughout, so a large declared size is never cut short.
        return (qMax(size, 0) + 1) * CharSizeOf(type);
    case ftSmallint:
    case ftWord:
    case ftBoolean:
        return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
        return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
        return 8;
    case ftBCD:
    case ftFMTBcd:
        return 34;
    case ftTimeStamp:
        return 16;
    // Types without a fixed width here, blobs included, give 0.
    default:
        return 0;
    }
}

} // namespace nv
