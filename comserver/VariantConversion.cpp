// Automation argument conversion; see VariantConversion.h.
#include "comserver/VariantConversion.h"

#include "comserver/ValueCodec.h"
#include "foundation/core/Variant.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <limits>

namespace nv::com {

namespace {

// Coarse classes of a source value; the converters switch on these rather than on each QMetaType.
enum class Kind
{
    Empty,
    Null,
    Bool,
    Signed,
    Unsigned,
    Double,
    Text,
    Currency,
    DateTime,
    Bytes,
    Object,
    Other
};

// Follows the type groups packValue encodes; any type not listed, nv::Currency and nv::ObjectRef
// aside, is Other and fails every conversion but Variant.
Kind kindOf(const QVariant& v)
{
    if (!v.isValid())
        return Kind::Empty;
    const int t = v.typeId();
    switch (t) {
    case QMetaType::Nullptr:
        return Kind::Null;
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::Char:
        return Kind::Signed;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        return Kind::Unsigned;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Double;
    case QMetaType::QString:
    case QMetaType::QChar:
        return Kind::Text;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return Kind::DateTime;
    case QMetaType::QByteArray:
        return Kind::Bytes;
    default:
        break;
    }
    if (t == qMetaTypeId<nv::Currency>())
        return Kind::Currency;
    if (t == qMetaTypeId<nv::ObjectRef>())
        return Kind::Object;
    return Kind::Other;
}

QDateTime dateTimeOf(const QVariant& v)
{
    // A date alone is taken at the start of its local day, as the encoder does.
    return v.typeId() == QMetaType::QDate ? v.toDate().startOfDay() : v.toDateTime();
}

// Numbers in texts: decimal with an optional sign, fraction and exponent; blanks around are allowed.
bool parseNumber(const QString& text, double& out)
{
    bool ok = false;
    // The C locale fixes '.' as the decimal point whatever the process locale; trimming allows
    // surrounding blanks.
    out = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok;
}

bool parseDateTime(const QString& text, QDateTime& out)
{
    const QString t = text.trimmed();
    // Tried in order, the first valid parse wins; with no zone in the text the result is local
    // time.
    static const char* const formats[] = {"yyyy-MM-dd hh:mm:ss.zzz",
                                          "yyyy-MM-dd hh:mm:ss",
                                          "yyyy-MM-dd hh:mm",
                                          "yyyy-MM-ddThh:mm:ss",
                                          "yyyy-MM-dd",
                                          "yyyy/M/d h:mm:ss",
                                          "yyyy/M/d"};
    for (const char* format : formats) {
        out = QDateTime::fromString(t, QLatin1String(format));
        if (out.isValid())
            return true;
    }
    return false;
}

// A number as double, for the numeric targets. S_OK or DISP_E_TYPEMISMATCH.
HRESULT toDouble(const QVariant& v, Kind kind, double& out)
{
    switch (kind) {
    case Kind::Empty:
        out = 0;
        return S_OK;
    case Kind::Bool:
        // True is -1, as automation numbers it, and False is 0.
        out = v.toBool() ? -1 : 0;
        return S_OK;
    case Kind::Signed:
        out = static_cast<double>(v.toLongLong());
        return S_OK;
    case Kind::Unsigned:
        out = static_cast<double>(v.toULongLong());
        return S_OK;
    case Kind::Double:
        out = v.toDouble();
        return S_OK;
    case Kind::Currency:
        out = v.value<nv::Currency>().toDouble();
        return S_OK;
    case Kind::DateTime:
        // Dates become their automation day number, e.g. noon two days after day zero gives 2.5.
        out = ValueCodec::toAutomationDate(dateTimeOf(v));
        return S_OK;
    case Kind::Text:
        return parseNumber(v.toString(), out) ? S_OK : DISP_E_TYPEMISMATCH;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

HRESULT toInteger(const QVariant& v, Kind kind, qint64 min, qint64 max, qint64& out)
{
    // Integers are range-checked directly, so no precision is lost through double.
    if (kind == Kind::Signed) {
        out = v.toLongLong();
        return out < min || out > max ? DISP_E_OVERFLOW : S_OK;
    }
    if (kind == Kind::Unsigned) {
        const quint64 u = v.toULongLong();
        // Only the upper bound can be crossed by an unsigned source.
        if (u > static_cast<quint64>(max))
            return DISP_E_OVERFLOW;
        out = static_cast<qint64>(u);
        return S_OK;
    }
    if (kind == Kind::Text) {
        // Whole numbers exactly, the rest through double (so "12.5" rounds as a double would).
        bool ok = false;
        // "9007199254740993" is taken exactly, where double would give 9007199254740992; text that
        // is no plain integer, like "12.5", falls through to the double path.
        const qint64 exact = v.toString().trimmed().toLongLong(&ok);
        if (ok) {
            out = exact;
            return out < min || out > max ? DISP_E_OVERFLOW : S_OK;
        }
    }
    if (kind == Kind::Currency) {
        // Currency rounds half to even on the whole unit.
        const qint64 scaled = v.value<nv::Currency>().scaled;
        qint64 whole = scaled / 10000;
        const qint64 rest = scaled % 10000;
        // Examples: 25000 (2.5) stays 2, 35000 (3.5) goes to 4, -35000 to -4; C++ division
        // truncates toward zero, so whole and rest share the value's sign.
        if (rest > 5000 || (rest == 5000 && (whole & 1)))
            ++whole;
        else if (rest < -5000 || (rest == -5000 && (whole & 1)))
            --whole;
        out = whole;
        return out < min || out > max ? DISP_E_OVERFLOW : S_OK;
    }
    double d = 0;
    const HRESULT hr = toDouble(v, kind, d);
    if (Failed(hr))
        return hr;
    // NaN and infinities have no integer value.
    if (!std::isfinite(d))
        return DISP_E_OVERFLOW;
    const double rounded = std::nearbyint(d); // half to even, as automation rounds
    // For the 64-bit range max converts to 2^63 as a double, so rounded > max misses 2^63 itself;
    // the check against -min, also 2^63, refuses it before a cast that could not hold it.
    if (rounded < static_cast<double>(min) || rounded >= -static_cast<double>(min) ||
        rounded > static_cast<double>(max))
        return DISP_E_OVERFLOW;
    out = static_cast<qint64>(rounded);
    return out < min || out > max ? DISP_E_OVERFLOW : S_OK;
}

QString currencyText(nv::Currency c)
{
    const bool negative = c.scaled < 0;
    // Negating in unsigned arithmetic keeps the lowest scaled value from overflowing.
    const quint64 magnitude = negative ? 0 - static_cast<quint64>(c.scaled) : static_cast<quint64>(c.scaled);
    QString text = QString::number(magnitude / 10000);
    const quint64 fraction = magnitude % 10000;
    // Four fraction digits, zero-padded then stripped of trailing zeros: -12500 gives "-1.25",
    // 30000 gives "3", 1 gives "0.0001".
    if (fraction != 0) {
        QString digits = QStringLiteral("%1").arg(fraction, 4, 10, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char('.') + digits;
    }
    return negative ? QLatin1Char('-') + text : text;
}

QString dateTimeText(const QDateTime& dt)
{
    // Midnight prints as the date alone.
    if (dt.time() == QTime(0, 0))
        return dt.toString(QStringLiteral("yyyy-MM-dd"));
    return dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

HRESULT toText(const QVariant& v, Kind kind, QString& out)
{
    switch (kind) {
    case Kind::Empty:
        out.clear();
        return S_OK;
    case Kind::Bool:
        out = v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        return S_OK;
    case Kind::Signed:
    case Kind::Unsigned:
    case Kind::Text:
        out = v.toString();
        return S_OK;
    case Kind::Double:
        // 15 significant digits in the C locale: 0.1 gives "0.1" rather than a longer expansion,
        // 1e20 gives "1e+20".
        out = QLocale::c().toString(v.toDouble(), 'g', 15);
        return S_OK;
    case Kind::Currency:
        out = currencyText(v.value<nv::Currency>());
        return S_OK;
    case Kind::DateTime:
        out = dateTimeText(dateTimeOf(v));
        return S_OK;
    case Kind::Bytes:
        // A byte array given for a text parameter is taken as the text's bytes.
        out = QString::fromUtf8(v.toByteArray());
        return S_OK;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

} // namespace

// Converts an argument to the parameter's declared type, returning an HRESULT; out is written only
// on success.
HRESULT VariantConversion::convert(const QVariant& value, VarType type, QVariant& out)
{
    const Kind kind = kindOf(value);
    // Variant takes any value unchanged, Null and unknown types included, so this test comes
    // before the Null check.
    if (type == VarType::Variant) {
        out = value;
        return S_OK;
    }
    // Null fits no typed parameter except an object one.
    if (kind == Kind::Null && type != VarType::Dispatch)
        return DISP_E_TYPEMISMATCH;
    switch (type) {
    case VarType::Variant:
        break;
    case VarType::BStr: {
        QString text;
        const HRESULT hr = toText(value, kind, text);
        if (Succeeded(hr))
            out = text;
        return hr;
    }
    case VarType::Int32: {
        qint64 n = 0;
        const HRESULT hr =
            toInteger(value, kind, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), n);
        if (Succeeded(hr))
            out = static_cast<int>(n);
        return hr;
    }
    case VarType::Int64: {
        qint64 n = 0;
        const HRESULT hr =
            toInteger(value, kind, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), n);
        if (Succeeded(hr))
            out = static_cast<qlonglong>(n);
        return hr;
    }
    case VarType::Bool: {
        if (kind == Kind::Bool) {
            out = value.toBool();
            return S_OK;
        }
        if (kind == Kind::Text) {
            const QString t = value.toString().trimmed();
            // Text "true" or "false" in any case, blanks aside; other text must parse as a number,
            // so "0" gives false and "yes" a type mismatch.
            if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
                out = true;
                return S_OK;
            }
            if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
                out = false;
                return S_OK;
            }
        }
        double d = 0;
        const HRESULT hr = toDouble(value, kind, d);
        if (Succeeded(hr))
            out = d != 0;
        return hr;
    }
    case VarType::Double: {
        double d = 0;
        const HRESULT hr = toDouble(value, kind, d);
        if (Succeeded(hr))
            out = d;
        return hr;
    }
    case VarType::Currency: {
        if (kind == Kind::Currency) {
            out = value;
            return S_OK;
        }
        if (kind == Kind::Signed || kind == Kind::Unsigned) {
            qint64 n = 0;
            // 922,337,203,685,477 times 10,000 still fits qint64, so n * 10000 cannot overflow.
            const qint64 limit = std::numeric_limits<qint64>::max() / 10000;
            HRESULT hr = toInteger(value, kind, -limit, limit, n);
            if (Succeeded(hr))
                out = QVariant::fromValue(nv::Currency{n * 10000});
            return hr;
        }
        double d = 0;
        const HRESULT hr = toDouble(value, kind, d);
        if (Failed(hr))
            return hr;
        // Scales to ten-thousandths before rounding: 1.23456 becomes 12345.6, rounded to 12346.
        const double scaled = std::nearbyint(d * 10000.0);
        // The bound is 2^63 as a double; anything at or past it in magnitude would not fit the
        // qint64 cast.
        if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2233720368547758e18)
            return DISP_E_OVERFLOW;
        out = QVariant::fromValue(nv::Currency{static_cast<qint64>(scaled)});
        return S_OK;
    }
    case VarType::DateTime: {
        if (kind == Kind::DateTime) {
            out = dateTimeOf(value);
            return S_OK;
        }
        if (kind == Kind::Text) {
            QDateTime dt;
            if (parseDateTime(value.toString(), dt)) {
                out = dt;
                return S_OK;
            }
        }
        double d = 0;
        const HRESULT hr = toDouble(value, kind, d);
        if (Failed(hr))
            return hr;
        // The same range the decoder accepts for the date-time extension.
        if (!std::isfinite(d) || d < -657434.0 || d >= 2958466.0)
            return DISP_E_OVERFLOW;
        out = ValueCodec::fromAutomationDate(d);
        return S_OK;
    }
    case VarType::Dispatch:
        // Empty and Null stand for no object; every other kind is refused.
        if (kind == Kind::Object || kind == Kind::Empty || kind == Kind::Null) {
            out = value;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    return DISP_E_TYPEMISMATCH;
}

// Readable name of a parameter type, for messages; a value outside the enum gives "?".
const char* VariantConversion::typeName(VarType type)
{
    switch (type) {
    case VarType::Variant:
        return "Variant";
    case VarType::BStr:
        return "text";
    case VarType::Int32:
        return "32-bit integer";
    case VarType::Int64:
        return "64-bit integer";
    case VarType::Bool:
        return "Boolean";
    case VarType::Double:
        return "double";
    case VarType::Currency:
        return "currency";
    case VarType::DateTime:
        return "date-time";
    case VarType::Dispatch:
        return "object";
    }
    return "?";
}

} // namespace nv::com
