// The field types a data packet can carry, numbered as the in-memory dataset's stream numbers them,
// so a packet field and a dataset field agree on a type without a translation table. Each type has
// one cell form on the wire (see docs/datapacket.md); the helpers here say which.
#pragma once

#include <QString>

#include <limits>

namespace nv {

enum class FieldType : int
{
    String = 1,
    Smallint = 2,
    Integer = 3,
    Word = 4,
    Boolean = 5,
    Float = 6,
    Currency = 7,
    BCD = 8,
    Date = 9,
    Time = 10,
    DateTime = 11,
    AutoInc = 12,
    Blob = 13,
    Memo = 14,
    Graphic = 15,
    FmtMemo = 16,
    ParadoxOle = 17,
    DBaseOle = 18,
    TypedBinary = 19,
    WideString = 20,
    Largeint = 21,
    Guid = 22,
    TimeStamp = 23,
    FMTBcd = 24,
};

constexpr int FirstFieldType = 1;
constexpr int LastFieldType = 24;

// How a cell of the type travels in a packet.
enum class CellForm
{
    Text,     // MessagePack str, UTF-8
    Integer,  // MessagePack int, range checked per type
    Boolean,  // MessagePack bool
    Float,    // MessagePack float64
    Currency, // MessagePack int: the amount times 10,000
    Decimal,  // MessagePack str holding a plain decimal number ("-12.3400")
    Date,     // MessagePack str "yyyy-MM-dd"
    Time,     // MessagePack str "hh:mm:ss.zzz"
    DateTime, // MessagePack str "yyyy-MM-ddThh:mm:ss.zzz", local time without a zone
    Binary,   // MessagePack bin
};

inline bool isValidFieldType(int type)
{
    return type >= FirstFieldType && type <= LastFieldType;
}

inline CellForm cellFormOf(FieldType type)
{
    switch (type) {
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::FmtMemo:
    case FieldType::WideString:
    case FieldType::Guid:
        return CellForm::Text;
    case FieldType::Smallint:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc:
    case FieldType::Largeint:
        return CellForm::Integer;
    case FieldType::Boolean:
        return CellForm::Boolean;
    case FieldType::Float:
        return CellForm::Float;
    case FieldType::Currency:
        return CellForm::Currency;
    case FieldType::BCD:
    case FieldType::FMTBcd:
        return CellForm::Decimal;
    case FieldType::Date:
        return CellForm::Date;
    case FieldType::Time:
        return CellForm::Time;
    case FieldType::DateTime:
    case FieldType::TimeStamp:
        return CellForm::DateTime;
    case FieldType::Blob:
    case FieldType::Graphic:
    case FieldType::ParadoxOle:
    case FieldType::DBaseOle:
    case FieldType::TypedBinary:
        return CellForm::Binary;
    }
    return CellForm::Binary;
}

// The inclusive range an integer cell of the type must lie in.
inline void integerRangeOf(FieldType type, qint64& low, qint64& high)
{
    switch (type) {
    case FieldType::Smallint:
        low = -32768;
        high = 32767;
        return;
    case FieldType::Word:
        low = 0;
        high = 65535;
        return;
    case FieldType::Integer:
    case FieldType::AutoInc:
        low = -2147483648LL;
        high = 2147483647LL;
        return;
    default:
        low = std::numeric_limits<qint64>::min();
        high = std::numeric_limits<qint64>::max();
        return;
    }
}

// The type's name as the dataset knows it ("String", "Largeint", ...), for messages and tools.
QString fieldTypeName(FieldType type);

} // namespace nv
