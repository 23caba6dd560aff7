// Map keys and field descriptions of a data packet; see PacketFieldRead.h and docs/datapacket.md.
#include "foundation/data/PacketFieldRead.h"

#include "foundation/data/DataPacketWriter.h"
#include "foundation/data/MsgPackReader.h"

#include <limits>

namespace nv {

QByteArray readPacketKey(MsgPackReader& reader)
{
    if (reader.peekKind() != MsgPackReader::Kind::Str)
        reader.fail(QStringLiteral("map key must be text"));
    return reader.readStrView().toByteArray();
}

PacketField readPacketField(MsgPackReader& reader, const std::function<void(qsizetype)>& beforeName)
{
    PacketField field;
    bool haveName = false, haveType = false;
    const quint32 entries = reader.readMapHeader();
    for (quint32 i = 0; i < entries; ++i) {
        const QByteArray key = readPacketKey(reader);
        if (key == DataPacketWriter::KeyName) {
            if (beforeName && reader.peekKind() == MsgPackReader::Kind::Str)
                beforeName(reader.peekLength());
            field.name = reader.readStr();
            haveName = true;
        } else if (key == DataPacketWriter::KeyType) {
            const qint64 type = reader.readInt();
            if (type < FirstFieldType || type > LastFieldType)
                reader.fail(QStringLiteral("field type %1 is not one of 1 to 24").arg(type));
            field.type = FieldType(type);
            haveType = true;
        } else if (key == DataPacketWriter::KeySize) {
            const qint64 size = reader.readInt();
            if (size < 0 || size > std::numeric_limits<qint32>::max())
                reader.fail(QStringLiteral("field size %1 out of range").arg(size));
            field.size = qint32(size);
        } else if (key == DataPacketWriter::KeyFlags) {
            const qint64 flags = reader.readInt();
            if (flags < 0 || flags > std::numeric_limits<quint32>::max())
                reader.fail(QStringLiteral("field flags %1 out of range").arg(flags));
            field.flags = quint32(flags);
        } else {
            reader.skip();
        }
    }
    if (!haveName || !haveType)
        reader.fail(QStringLiteral("a field needs a name and a type"));
    return field;
}

} // namespace nv
