// The data packet and its decoder; the encoder is DataPacketWriter. See DataPacket.h.
#include "foundation/data/DataPacket.h"

#include "foundation/core/Variant.h"
#include "foundation/data/CellText.h"
#include "foundation/data/DataPacketError.h"
#include "foundation/data/DataPacketWriter.h"
#include "foundation/data/MsgPackReader.h"

#include <stdexcept>

namespace nv {

DataPacket::DataPacket(QList<PacketField> fields, bool delta) : m_fields(std::move(fields)), m_delta(delta) {}

int DataPacket::fieldIndex(const QString& name) const
{
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void DataPacket::addRow(QVariantList values)
{
    if (m_delta)
        throw std::logic_error("DataPacket: a delta row needs its state");
    if (values.size() != m_fields.size())
        throw std::logic_error("DataPacket: a row needs one value per field");
    m_rows.append(std::move(values));
}

void DataPacket::addRow(RowState state, QVariantList values)
{
    if (!m_delta)
        throw std::logic_error("DataPacket: only a delta has row states");
    if (values.size() != m_fields.size())
        throw std::logic_error("DataPacket: a row needs one value per field");
    m_rows.append(std::move(values));
    m_states.append(state);
}

QByteArray DataPacket::toBytes() const
{
    DataPacketWriter writer(m_fields, m_delta);
    for (int r = 0; r < m_rows.size(); ++r) {
        writer.beginRow();
        const QVariantList& cells = m_rows[r];
        for (int c = 0; c < cells.size(); ++c) {
            if (!writer.writeCell(cells[c]))
                throw DataPacketError(
                    QStringLiteral("data packet: row %1, field \"%2\": a %3 value does not fit type %4")
                        .arg(r)
                        .arg(m_fields[c].name, QString::fromLatin1(cells[c].typeName()),
                             fieldTypeName(m_fields[c].type)));
        }
        writer.endRow();
    }
    return writer.finish(m_states);
}

namespace {

QByteArray keyOf(MsgPackReader& reader)
{
    if (reader.peekKind() != MsgPackReader::Kind::Str)
        reader.fail(QStringLiteral("map key must be text"));
    return reader.readStrBytes();
}

PacketField readField(MsgPackReader& reader)
{
    PacketField field;
    bool haveName = false, haveType = false;
    const quint32 entries = reader.readMapHeader();
    for (quint32 i = 0; i < entries; ++i) {
        const QByteArray key = keyOf(reader);
        if (key == DataPacketWriter::KeyName) {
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
            reader.skip(); // room for later additions
        }
    }
    if (!haveName || !haveType)
        reader.fail(QStringLiteral("a field needs a name and a type"));
    return field;
}

QVariant readCell(MsgPackReader& reader, const PacketField& field, bool delta)
{
    const MsgPackReader::Kind kind = reader.peekKind();
    if (kind == MsgPackReader::Kind::Nil) {
        reader.readNil();
        return VarNull();
    }
    if (kind == MsgPackReader::Kind::Ext) {
        QByteArray payload;
        const qsizetype at = reader.position();
        const qint8 type = reader.readExt(&payload);
        if (!delta || type != DataPacketWriter::UnassignedExtType || !payload.isEmpty()) {
            reader.seek(at);
            reader.fail(QStringLiteral("unexpected extension value in field \"%1\"").arg(field.name));
        }
        return VarEmpty();
    }
    const qsizetype at = reader.position();
    auto wrong = [&]() {
        return MsgPackReader::errorAt(at, QStringLiteral("cell of field \"%1\" is not a %2 value")
                                              .arg(field.name, fieldTypeName(field.type)));
    };
    switch (cellFormOf(field.type)) {
    case CellForm::Text:
        if (kind != MsgPackReader::Kind::Str)
            throw wrong();
        return reader.readStr();
    case CellForm::Integer: {
        if (kind != MsgPackReader::Kind::Int)
            throw wrong();
        const qint64 n = reader.readInt();
        qint64 low, high;
        integerRangeOf(field.type, low, high);
        if (n < low || n > high)
            throw wrong();
        if (field.type == FieldType::Largeint)
            return QVariant(qlonglong(n));
        return QVariant(int(n));
    }
    case CellForm::Boolean:
        if (kind != MsgPackReader::Kind::Bool)
            throw wrong();
        return reader.readBool();
    case CellForm::Float:
        if (kind == MsgPackReader::Kind::Float)
            return reader.readFloat();
        if (kind == MsgPackReader::Kind::Int)
            return double(reader.readInt());
        throw wrong();
    case CellForm::Currency:
        if (kind != MsgPackReader::Kind::Int)
            throw wrong();
        return QVariant::fromValue(Currency{reader.readInt()});
    case CellForm::Decimal: {
        if (kind != MsgPackReader::Kind::Str)
            throw wrong();
        const QString text = reader.readStr();
        if (!isDecimalText(text))
            throw wrong();
        return text;
    }
    case CellForm::Date: {
        if (kind != MsgPackReader::Kind::Str)
            throw wrong();
        const auto date = parseDateText(reader.readStr());
        if (!date)
            throw wrong();
        return *date;
    }
    case CellForm::Time: {
        if (kind != MsgPackReader::Kind::Str)
            throw wrong();
        const auto time = parseTimeText(reader.readStr());
        if (!time)
            throw wrong();
        return *time;
    }
    case CellForm::DateTime: {
        if (kind != MsgPackReader::Kind::Str)
            throw wrong();
        const auto dateTime = parseDateTimeText(reader.readStr());
        if (!dateTime)
            throw wrong();
        return *dateTime;
    }
    case CellForm::Binary:
        if (kind != MsgPackReader::Kind::Bin)
            throw wrong();
        return reader.readBin();
    }
    throw wrong();
}

} // namespace

DataPacket DataPacket::fromBytes(const QByteArray& bytes)
{
    MsgPackReader reader(bytes.constData(), bytes.size());
    const quint32 entries = reader.readMapHeader();
    bool haveFields = false;
    qsizetype rowsAt = -1;
    qsizetype statesAt = -1;
    QList<PacketField> fields;
    for (quint32 i = 0; i < entries; ++i) {
        const QByteArray key = keyOf(reader);
        // Rows and states are read after the fields, wherever they stand in the map.
        if (key == DataPacketWriter::KeyFields) {
            if (haveFields)
                reader.fail(QStringLiteral("fields given twice"));
            const quint32 count = reader.readArrayHeader();
            fields.reserve(count);
            for (quint32 f = 0; f < count; ++f)
                fields.append(readField(reader));
            haveFields = true;
        } else if (key == DataPacketWriter::KeyRows) {
            if (rowsAt >= 0)
                reader.fail(QStringLiteral("rows given twice"));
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
    if (!reader.atEnd())
        reader.fail(QStringLiteral("stray bytes after the packet"));
    if (!haveFields || rowsAt < 0)
        reader.fail(QStringLiteral("a packet needs fields and rows"));
    const qsizetype end = reader.position();

    DataPacket packet(std::move(fields), statesAt >= 0);
    reader.seek(rowsAt);
    const quint32 rowCount = reader.readArrayHeader();
    packet.m_rows.reserve(rowCount);
    for (quint32 r = 0; r < rowCount; ++r) {
        const quint32 cells = reader.readArrayHeader();
        if (cells != quint32(packet.m_fields.size()))
            reader.fail(QStringLiteral("row %1 has %2 cells for %3 fields")
                            .arg(r)
                            .arg(cells)
                            .arg(packet.m_fields.size()));
        QVariantList row;
        row.reserve(cells);
        for (const PacketField& field : std::as_const(packet.m_fields))
            row.append(readCell(reader, field, packet.m_delta));
        packet.m_rows.append(std::move(row));
    }
    if (packet.m_delta) {
        reader.seek(statesAt);
        const quint32 stateCount = reader.readArrayHeader();
        if (stateCount != rowCount)
            reader.fail(QStringLiteral("%1 row states for %2 rows").arg(stateCount).arg(rowCount));
        packet.m_states.reserve(stateCount);
        for (quint32 s = 0; s < stateCount; ++s) {
            const qint64 state = reader.readInt();
            if (!isValidRowState(state))
                reader.fail(QStringLiteral("row state %1 is not one of 1 to 4").arg(state));
            packet.m_states.append(RowState(state));
        }
    }
    reader.seek(end);
    return packet;
}

} // namespace nv
