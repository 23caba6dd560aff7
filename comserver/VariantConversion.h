// Argument conversion as late binding does it: a value arriving for a parameter declared as text,
// integer, Boolean, double, currency, date or object is changed to that type by the automation rules
// (Empty becomes the type's zero, Null converts to nothing but a variant, numbers and numeric texts
// convert both ways, True is -1), or the call fails with DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW.
// Texts are read and written without regard to the user's locale (a point as decimal separator).
#pragma once

#include "comserver/ComError.h"

#include <QVariant>

namespace nv::com {

enum class VarType
{
    Variant,  // anything, passed as it came
    BStr,     // text
    Int32,    // 32-bit signed integer
    Int64,    // 64-bit signed integer
    Bool,     // True / False
    Double,   // 64-bit float
    Currency, // nv::Currency
    DateTime, // QDateTime
    Dispatch, // a callback-object reference (nv::ObjectRef), or Empty/Null for none
};

class VariantConversion
{
public:
    // Converts `value` to `type` into `out`; returns S_OK, DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW.
    static HRESULT convert(const QVariant& value, VarType type, QVariant& out);

    static const char* typeName(VarType type);
};

} // namespace nv::com
