// Reading the call records from byte arrays; see CallRecords.h.
#include "transserver/CallRecords.h"

#include "foundation/core/AnsiText.h"

#include <stdexcept>

namespace nv::trans {

QByteArray ReadRecord(const QVariant& value, int size, const char* what)
{
    if (value.typeId() != QMetaType::QByteArray)
        throw std::runtime_error(std::string(what) + " is not a byte array (" +
                                 (value.isValid() ? value.typeName() : "Empty") + ")");
    QByteArray bytes = value.toByteArray().left(size);
    if (bytes.size() < size)
        bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

QByteArray fieldBytes(const QByteArray& record, int offset, int length)
{
    const QByteArray field = record.mid(offset, length);
    const qsizetype zero = field.indexOf('\0');
    return zero < 0 ? field : field.left(zero);
}

QString TOnlineRow::user() const
{
    return DecodeAnsi(fieldBytes(bytes, 0, 20));
}

QString TOnlineRow::ip() const
{
    return DecodeAnsi(fieldBytes(bytes, 20, 15));
}

} // namespace nv::trans
