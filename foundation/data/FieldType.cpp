// Names of the field types; see FieldType.h.
#include "foundation/data/FieldType.h"

namespace nv {

QString fieldTypeName(FieldType type)
{
    // The names are in enum order from 1, so type t is at t - 1: Largeint (21) is names[20].
    static const char* const names[] = {
        "String",     "Smallint", "Integer",     "Word",       "Boolean",  "Float", "Currency",  "BCD",
        "Date",       "Time",     "DateTime",    "AutoInc",    "Blob",     "Memo",  "Graphic",   "FmtMemo",
        "ParadoxOle", "DBaseOle", "TypedBinary", "WideString", "Largeint", "Guid",  "TimeStamp", "FMTBcd"};
    const int t = int(type);
    // A number outside 1..24, such as 0 or 25, gives "type 0" rather than indexing past the table.
    if (!isValidFieldType(t))
        return QStringLiteral("type %1").arg(t);
    return QString::fromLatin1(names[t - 1]);
}

} // namespace nv
