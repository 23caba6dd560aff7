// The field types, field kinds, dataset states and cursor enumerations of the dataset base, and the
// mapping between field types and the type numbers of the dataset stream format.
#pragma once

#include <QString>
#include <QtGlobal>

namespace nv {

// Field types, numbered as the stored one-byte data type of a column.
enum TFieldType : quint8
{
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd,
};

enum TFieldKind : quint8
{
    fkData,
    fkCalculated,
    fkLookup,
    fkInternalCalc
};

enum TDataSetState : quint8
{
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening,
};

enum TGetMode : quint8
{
    gmCurrent,
    gmNext,
    gmPrior
};
enum TGetResult : quint8
{
    grOK,
    grBOF,
    grEOF,
    grError
};
enum TBookmarkFlag : quint8
{
    bfCurrent,
    bfBOF,
    bfEOF,
    bfInserted
};

// Stream type number of a field type (1..24), -1 for a type the dataset cannot hold.
int StreamTypeOf(TFieldType type);
// Field type of a stream type number; ftUnknown outside 1..24.
TFieldType FieldTypeOfStream(int number);
// The type's name as messages show it ("String", "Bytes", ...).
QString fieldTypeName(TFieldType type);

bool isBlobType(TFieldType type);
// Bytes per character of a text type: 1 for String and Guid, 2 for WideString, 0 for other types.
int CharSizeOf(TFieldType type);
// Bytes of the stored value of a field of this type and size (size in characters for texts).
int fieldDataSizeOf(TFieldType type, int size);

} // namespace nv
