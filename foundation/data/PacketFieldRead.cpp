// The outer map, keys, field descriptions and row states of a data packet; see PacketFieldRead.h
// and docs/datapacket.md.
#include "foundation/data/PacketFieldRead.h"

#include "foundation/data/DataPacketWriter.h"
#include "foundation/data/MsgPackReader.h"

#include <limits>

namespace nv {

QByteArray readPacketKey(MsgPackReader& reader)
{
    // Keys are compared as raw bytes against the writer's key constants, so a key of any other
    // kind refuses the packet instead of being skipped.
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
            // The charge is made before readStr allocates the name, and only when the value is
            // text.
            if (beforeName && reader.peekKind() == MsgPackReader::Kind::Str)
                beforeName(reader.peekLength());
            field.name = reader.readStr();
            haveName = true;
        } else if (key == DataPacketWriter::KeyType) {
            const qint64 type = reader.readInt();
            // Checked before the cast, so no field carries a type number outside FirstFieldType to
            // LastFieldType.
            if (type < FirstFieldType || type > LastFieldType)
                reader.fail(QStringLiteral("field type %1 is not one of 1 to 24").arg(type));
            field.type = FieldType(type);
            haveType = true;
        } else if (key == DataPacketWriter::KeySize) {
            const qint64 size = reader.readInt();
            // The size must fit a qint32 and not be negative: 3000000000 or -1 refuses the packet.
            if (size < 0 || size > std::numeric_limits<qint32>::max())
                reader.fail(QStringLiteral("field size %1 out of range").arg(size));
            field.size = qint32(size);
        } else if (key == DataPacketWriter::KeyFlags) {
            const qint64 flags = reader.readInt();
            // Any value that fits 32 bits is kept, including bits no Flag names.
            if (flags < 0 || flags > std::numeric_limits<quint32>::max())
                reader.fail(QStringLiteral("field flags %1 out of range").arg(flags));
            field.flags = quint32(flags);
        } else {
            reader.skip();
        }
    }
    // Checked after the loop, so the keys may come in any order; a key given twice is read again
    // and its last value kept.
    if (!haveName || !haveType)
        reader.fail(QStringLiteral("a field needs a name and a type"));
    return field;
}

PacketLayout readPacketLayout(MsgPackReader& reader,
                              const std::function<PacketField(MsgPackReader&)>& readField)
{
    PacketLayout layout;
    const quint32 entries = reader.readMapHeader();
    bool haveFields = false;
    // -1 means not seen yet; otherwise it is the byte offset of the rows value.
    qsizetype rowsAt = -1;
    qsizetype statesAt = -1;
    for (quint32 i = 0; i < entries; ++i) {
        const QByteArray key = readPacketKey(reader);
        // Rows and states are read after the fields, wherever they stand in the map.
        if (key == DataPacketWriter::KeyFields) {
            if (haveFields)
                reader.fail(QStringLiteral("fields given twice"));
            const quint32 count = reader.readArrayHeader();
            for (quint32 f = 0; f < count; ++f)
                layout.fields.append(readField ? readField(reader) : readPacketField(reader));
            haveFields = true;
        } else if (key == DataPacketWriter::KeyRows) {
            if (rowsAt >= 0)
                reader.fail(QStringLiteral("rows given twice"));
            // Only the position is kept and the value skipped, so keys after the rows are still
            // reached in this pass.
            rowsAt = reader.position();
            reader.skip(3);
        } else if (key == DataPacketWriter::KeyStates) {
            if (statesAt >= 0)
                reader.fail(QStringLiteral("states given twice"));
            statesAt = reader.position();
            reader.skip(2);
        } else {
            reader.skip();
        }
    }
    // The loop has stepped over every value of the outer map, so anything left over is bytes after
    // it.
    if (!reader.atEnd())
        reader.fail(QStringLiteral("stray bytes after the packet"));
    if (!haveFields || rowsAt < 0)
        reader.fail(QStringLiteral("a packet needs fields and rows"));

    layout.delta = statesAt >= 0;
    quint32 stateCount = 0;
    if (layout.delta) {
        // The states are visited before the rows, so the reader ends this function on the first
        // row whatever order the keys came in.
        reader.seek(statesAt);
        stateCount = reader.readArrayHeader();
        layout.firstStateAt = reader.position();
    }
    reader.seek(rowsAt);
    layout.rowCount = reader.readArrayHeader();
    // For example, 3 rows with 2 states refuses the packet with "2 row states for 3 rows".
    if (layout.delta && stateCount != layout.rowCount)
        reader.fail(QStringLiteral("%1 row states for %2 rows").arg(stateCount).arg(layout.rowCount));
    layout.firstRowAt = reader.position();
    return layout;
}

RowState readRowState(MsgPackReader& reader)
{
    const qint64 state = reader.readInt();
    // Checked before the cast, so 0 or 5 refuses the packet instead of making a RowState outside
    // the enum.
    if (!isValidRowState(state))
        reader.fail(QStringLiteral("row state %1 is not one of 1 to 4").arg(state));
    return RowState(state);
}

} // namespace nv
