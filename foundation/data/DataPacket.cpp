// The data packet and its decoder; the encoder is DataPacketWriter. See DataPacket.h.
#include "foundation/data/DataPacket.h"

#include "foundation/core/Variant.h"
#include "foundation/data/CellText.h"
#include "foundation/data/DataPacketError.h"
#include "foundation/data/DataPacketWriter.h"
#include "foundation/data/DecodeBudget.h"
#include "foundation/data/MsgPackReader.h"
#include "foundation/data/PacketFieldRead.h"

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

// What the decoded parts of a packet take, charged before they are allocated. The figures are upper
// bounds of what the allocator hands out on a 64-bit system: a block of a list or a text carries a
// 16-byte header, and the allocator its own bookkeeping and rounding (Block together); a list grown
// one element at a time may hold room for twice its elements.
class Charge
{
public:
    static constexpr qint64 Block = 32;

    Charge(DecodeBudget* budget, const MsgPackReader& reader) : m_budget(budget), m_reader(reader) {}

    void operator()(qint64 bytes) const
    {
        QString why;
        if (m_budget && !m_budget->charge(bytes, &why))
            m_reader.fail(QStringLiteral("the packet is refused: ") + why);
    }
    // A text of that many UTF-8 bytes, as UTF-16 (never more units than bytes).
    void text(qsizetype utf8Bytes) const { (*this)(Block + 2 * (qint64(utf8Bytes) + 1)); }
    void binary(qsizetype bytes) const { (*this)(Block + qint64(bytes) + 1); }
    // A row: its entry in the list of rows and its own list of `cells` (none for no cells).
    void row(qsizetype cells) const
    {
        (*this)(2 * qint64(sizeof(QVariantList)) +
                (cells > 0 ? Block + qint64(cells) * qint64(sizeof(QVariant)) : 0));
    }
    void field() const { (*this)(2 * qint64(sizeof(PacketField))); }
    void state() const { (*this)(2 * qint64(sizeof(RowState))); }

private:
    DecodeBudget* m_budget;
    const MsgPackReader& m_reader;
};

PacketField readField(MsgPackReader& reader, const Charge& charge)
{
    charge.field();
    return readPacketField(reader, [&charge](qsizetype utf8Bytes) { charge.text(utf8Bytes); });
}

QVariant readCell(MsgPackReader& reader, const PacketField& field, bool delta, const Charge& charge)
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
    // A text is charged as the text it becomes first, whatever it becomes in the end (a date, a time,
    // a date-time: values held in the cell itself).
    if (kind == MsgPackReader::Kind::Str)
        charge.text(reader.peekLength());
    else if (kind == MsgPackReader::Kind::Bin)
        charge.binary(reader.peekLength());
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
    return decode(bytes, nullptr);
}

DataPacket DataPacket::fromBytes(const QByteArray& bytes, DecodeBudget& budget)
{
    return decode(bytes, &budget);
}

DataPacket DataPacket::decode(const QByteArray& bytes, DecodeBudget* budget)
{
    MsgPackReader reader(bytes.constData(), bytes.size());
    const Charge charge(budget, reader);
    // A delta whose state count differs from its row count is refused here, before any row takes
    // memory.
    PacketLayout layout =
        readPacketLayout(reader, [&charge](MsgPackReader& r) { return readField(r, charge); });
    DataPacket packet(std::move(layout.fields), layout.delta);
    const qsizetype fieldCount = packet.m_fields.size();
    const quint32 rowCount = layout.rowCount;
    for (quint32 r = 0; r < rowCount; ++r) {
        const quint32 cells = reader.readArrayHeader();
        if (cells != quint32(fieldCount))
            reader.fail(
                QStringLiteral("row %1 has %2 cells for %3 fields").arg(r).arg(cells).arg(fieldCount));
        // The field count is what was decoded, not what the row claims.
        charge.row(fieldCount);
        QVariantList row;
        row.reserve(fieldCount);
        for (const PacketField& field : std::as_const(packet.m_fields))
            row.append(readCell(reader, field, packet.m_delta, charge));
        packet.m_rows.append(std::move(row));
    }
    if (packet.m_delta) {
        reader.seek(layout.firstStateAt);
        for (quint32 s = 0; s < rowCount; ++s) {
            const RowState state = readRowState(reader);
            charge.state();
            packet.m_states.append(state);
        }
    }
    return packet;
}

} // namespace nv
