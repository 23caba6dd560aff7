// Reading the call records from byte arrays; see CallRecords.h.
#include "transserver/CallRecords.h"

#include "foundation/core/AnsiText.h"

#include <algorithm>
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

QByteArrayView recordPart(const QByteArray& record, int offset, int length)
{
    const QByteArrayView all(record);
    const QByteArrayView rest = all.sliced(std::clamp<qsizetype>(offset, 0, all.size()));
    return rest.first(std::clamp<qsizetype>(length, 0, rest.size()));
}

QByteArray fieldBytes(const QByteArray& record, int offset, int length)
{
    // Cut on a view and copied once: this runs several times for every call.
    const QByteArrayView field = recordPart(record, offset, length);
    const qsizetype zero = field.indexOf('\0');
    return (zero < 0 ? field : field.first(zero)).toByteArray();
}

QByteArray TCallMessage::forwardedFrom(const TCallHeader& sender) const
{
    // Made for every message relayed: one copy, from views of the two records.
    QByteArray forwarded;
    forwarded.reserve(20 + BodySize);
    forwarded.append(recordPart(sender.bytes, 0, 20));
    forwarded.append(recordPart(bytes, 20, BodySize));
    return forwarded;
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
