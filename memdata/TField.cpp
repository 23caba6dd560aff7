// Field value access through the owning dataset, and the edit-text forms of values.
#include "memdata/TField.h"

#include "memdata/FieldValues.h"
#include "memdata/MemDataError.h"
#include "memdata/TDataSet.h"

#include <cmath>
#include <vector>

namespace nv {

TField::TField(TDataSet* dataSet, const QString& fieldName, TFieldType type, int size, TFieldKind kind)
    : m_dataSet(dataSet), m_fieldName(fieldName), m_dataType(type), m_size(size), m_kind(kind)
{
    // Text sizes are bounded so that (size + 1) x character size always fits in 32 bits.
    constexpr int kMaxTextSize = 0x3FFFFFF0 / 2;
    // A negative size is refused for every type, the upper bound only for types with a character
    // size: with kMaxTextSize = 536870904 and a 2-byte character, (536870904 + 1) x 2 =
    // 1073741810, below 2^31.
    if (size < 0 || (CharSizeOf(type) > 0 && size > kMaxTextSize))
        raiseMemDataError(memdata_text::kFieldSizeTooLarge, fieldName, QString::number(size));
}

// Linear search by pointer identity over the dataset's field list; 0 means the field is not in it.
int TField::FieldNo() const
{
    const auto& fields = m_dataSet->FieldList();
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == this)
            return static_cast<int>(i) + 1;
    return 0;
}

bool TField::GetData(void* buffer) const
{
    return m_dataSet->GetFieldData(*this, buffer);
}

void TField::SetData(const void* buffer)
{
    m_dataSet->SetFieldData(*this, buffer);
}

QVariant TField::Value() const
{
    // An empty blob reads as null, since GetBlobFieldData answers false for it; memo types become
    // a QString, other blob types stay raw bytes.
    if (IsBlob()) {
        QByteArray blob;
        if (!m_dataSet->GetBlobFieldData(*this, blob))
            return VarNull();
        if (m_dataType == ftMemo || m_dataType == ftFmtMemo || m_dataType == ftOraClob)
            return decodeSingleByteText(blob.constData(), static_cast<int>(blob.size()));
        return blob;
    }
    // At least one byte, so data() is valid even when DataSize() is 0.
    std::vector<char> buffer(static_cast<size_t>(qMax(DataSize(), 1)));
    if (!GetData(buffer.data()))
        return VarNull();
    return nativeToVariant(buffer.data(), m_dataType, DataSize(), true);
}

void TField::SetValue(const QVariant& value)
{
    // Null or empty gives an empty blob, which reads back as null; a QByteArray is stored as is,
    // anything else as its single-byte text.
    if (IsBlob()) {
        QByteArray bytes;
        if (!VarIsEmptyOrNull(value))
            bytes = value.metaType().id() == QMetaType::QByteArray ? value.toByteArray()
                                                                   : encodeSingleByteText(value.toString());
        m_dataSet->SetBlobFieldData(*this, bytes);
        return;
    }
    if (VarIsEmptyOrNull(value)) {
        SetData(nullptr);
        return;
    }
    std::vector<char> buffer(static_cast<size_t>(qMax(DataSize(), 1)));
    // Converted within the declared size; a refused value raises with its text and the display
    // name, and nothing is written.
    if (!variantToNativeOf(value, buffer.data(), m_dataType, m_size, true))
        raiseMemDataError(memdata_text::kInvalidValue, value.toString(), DisplayName());
    SetData(buffer.data());
}

bool TField::IsNull() const
{
    // An empty blob counts as null; other fields ask the dataset without a buffer and use only its
    // answer.
    if (IsBlob()) {
        QByteArray blob;
        return !m_dataSet->GetBlobFieldData(*this, blob);
    }
    return !m_dataSet->GetFieldData(*this, nullptr);
}

QVariant TField::OldValue() const
{
    return m_dataSet->GetStateFieldValue(dsOldValue, *this);
}

QString TField::AsString() const
{
    // The edit text, not QVariant's conversion: booleans give True/False, dates yyyy-MM-dd.
    return Text();
}

QByteArray TField::AsBytes() const
{
    if (IsBlob()) {
        QByteArray blob;
        // The answer of GetBlobFieldData is ignored, so a null blob gives an empty array.
        m_dataSet->GetBlobFieldData(*this, blob);
        return blob;
    }
    std::vector<char> buffer(static_cast<size_t>(qMax(DataSize(), 1)));
    if (!GetData(buffer.data()))
        return {};
    if (CharSizeOf(m_dataType) > 0) {
        // Only the text's characters, length x character size bytes, rather than the whole
        // DataSize() buffer.
        int length = BufferTextLength(buffer.data(), m_dataType, Size() + 1);
        return QByteArray(buffer.data(), length * CharSizeOf(m_dataType));
    }
    return QByteArray(buffer.data(), DataSize());
}

double TField::AsFloat() const
{
    QVariant value = Value();
    if (value.metaType() == QMetaType::fromType<Currency>())
        return value.value<Currency>().toDouble();
    return value.toDouble();
}

QString TField::Text() const
{
    QVariant value = Value();
    if (VarIsEmptyOrNull(value))
        return QString();
    switch (m_dataType) {
    case ftBoolean:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case ftFloat:
    case ftCurrency:
        // Up to 15 significant digits: 0.1 gives 0.1, 1e20 gives 1e+20.
        return QString::number(value.toDouble(), 'g', 15);
    case ftBCD:
    case ftFMTBcd: {
        qint64 scaled = value.value<Currency>().scaled;
        // Scaled by 10000: 12500 prints as 1.2500, trailing zeros and then the dot are dropped,
        // giving 1.25; 20000 gives 2.
        QString text = QString::number(static_cast<double>(scaled) / 10000.0, 'f', 4);
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        return text;
    }
    case ftDate:
        return value.toDateTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    case ftTime: {
        QTime t = value.toDateTime().time();
        return t.toString(t.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
    }
    case ftDateTime:
    case ftTimeStamp: {
        QDateTime dt = value.toDateTime();
        return dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                            : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
        // Memo types are already a QString from Value() and take the default branch.
        return decodeSingleByteText(value.toByteArray().constData(),
                                    static_cast<int>(value.toByteArray().size()));
    default:
        return value.toString();
    }
}

void TField::SetText(const QString& text)
{
    // An empty text clears only non-text types; a text field stores the empty string.
    if (text.isEmpty() && CharSizeOf(m_dataType) == 0) {
        Clear();
        return;
    }
    bool ok = true;
    QVariant value;
    const QString trimmed = text.trimmed();
    switch (m_dataType) {
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc: {
        qint64 number = trimmed.toLongLong(&ok);
        qint64 low = m_dataType == ftSmallint ? -32768 : m_dataType == ftWord ? 0 : INT32_MIN;
        qint64 high = m_dataType == ftSmallint ? 32767 : m_dataType == ftWord ? 65535 : INT32_MAX;
        // Word 70000 parses but fails here, so the error below is raised before the narrowed value
        // is ever stored.
        ok = ok && number >= low && number <= high;
        value = static_cast<qint32>(number);
        break;
    }
    case ftLargeint:
        value = trimmed.toLongLong(&ok);
        break;
    case ftFloat:
    case ftCurrency: {
        double number = trimmed.toDouble(&ok);
        // inf and nan parse as doubles and are refused.
        ok = ok && std::isfinite(number);
        value = number;
        break;
    }
    case ftBCD:
    case ftFMTBcd: {
        double number = trimmed.toDouble(&ok);
        // The bound matches the four-decimal scaling Text reads back: 9e14 x 10000 = 9e18 stays
        // below the qint64 maximum of about 9.22e18.
        ok = ok && std::isfinite(number) && std::fabs(number) < 9e14;
        value = QVariant::fromValue(Currency::fromDouble(number));
        break;
    }
    case ftBoolean:
        // Compared case-insensitively after trimming: " TRUE " is accepted, 1 or yes raise.
        if (trimmed.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            value = true;
        else if (trimmed.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            value = false;
        else
            ok = false;
        break;
    case ftDate: {
        QDate d = QDate::fromString(trimmed, QStringLiteral("yyyy-MM-dd"));
        ok = d.isValid();
        value = QDateTime(d, QTime(0, 0));
        break;
    }
    case ftTime: {
        // With a dot, as in 12:30:05.250, milliseconds are required; without one they must be
        // absent.
        QTime t =
            QTime::fromString(trimmed, trimmed.contains(QLatin1Char('.')) ? QStringLiteral("HH:mm:ss.zzz")
                                                                          : QStringLiteral("HH:mm:ss"));
        ok = t.isValid();
        value = QDateTime(timeOnlyDate(), t);
        break;
    }
    case ftDateTime:
    case ftTimeStamp: {
        QDateTime dt = QDateTime::fromString(trimmed, trimmed.contains(QLatin1Char('.'))
                                                          ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                          : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // A plain yyyy-MM-dd text is accepted too, as midnight of that day.
        if (!dt.isValid())
            dt = QDateTime(QDate::fromString(trimmed, QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
        ok = dt.isValid();
        value = dt;
        break;
    }
    default:
        // Texts keep the untrimmed text, blanks included.
        value = text;
        break;
    }
    if (!ok)
        raiseMemDataError(memdata_text::kInvalidValue, text, DisplayName());
    SetValue(value);
}

} // namespace nv
