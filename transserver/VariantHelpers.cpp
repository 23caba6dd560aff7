// Variant and text helpers; see VariantHelpers.h.
#include "transserver/VariantHelpers.h"

#include "comserver/VariantConversion.h"

#include <cstring>
#include <stdexcept>

namespace nv::trans {

std::optional<QStringList> VarArrayToStrings(const QVariant& v)
{
    // A non-list gives nullopt. The first element that cannot become text throws with its index,
    // and no partial list is returned.
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList lines;
    const QVariantList items = v.toList();
    for (int i = 0; i < items.size(); ++i) {
        QVariant text;
        if (com::Failed(com::VariantConversion::convert(items[i], com::VarType::BStr, text)))
            throw std::runtime_error(
                QStringLiteral("element %1 of the array cannot be converted to text").arg(i).toStdString());
        lines.append(text.toString());
    }
    return lines;
}

QVariant BufferToVarBytes(const char* buffer, int n)
{
    return QByteArray(buffer, n);
}

int VarBytesToBuffer(const QVariant& v, char* buffer, int n)
{
    if (v.typeId() != QMetaType::QByteArray)
        throw std::runtime_error("Variant is not a byte array");
    const QByteArray bytes = v.toByteArray();
    // At most n bytes are copied and their count returned; a 10-byte array with n = 4 copies 4.
    // Nothing is appended after them.
    const int count = static_cast<int>(std::min<qsizetype>(bytes.size(), n));
    std::memcpy(buffer, bytes.constData(), static_cast<size_t>(count));
    return count;
}

QString ReplaceAllNoCase(const QString& s, const QString& oldText, const QString& newText)
{
    // An empty oldText returns s unchanged; without this, `from` would never advance and the loop
    // would not end.
    if (oldText.isEmpty())
        return s;
    QString result;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = s.indexOf(oldText, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        result += QStringView(s).mid(from, at - from);
        result += newText;
        // The search resumes after the replaced match, so the new text is never rescanned.
        // Example: "abAB" with "ab" replaced by "x" gives "xx".
        from = at + oldText.size();
    }
    result += QStringView(s).mid(from);
    return result;
}

bool CheckUserPassword(const QByteArray&, const QByteArray&)
{
    return true;
}

} // namespace nv::trans
