// The data packet: a table (fields and rows) as it travels between the data exchange servers and
// their clients, and the change delta a client sends back (the same table where every row carries a
// RowState and the unchanged cells of a modified row are unassigned). Its bytes are a MessagePack map
// described in docs/datapacket.md. Cells are values of the automation value model
// (foundation/core/Variant.h): Null is VarNull(), an unassigned delta cell is VarEmpty().
#pragma once

#include "foundation/data/PacketField.h"
#include "foundation/data/RowState.h"

#include <QByteArray>
#include <QList>
#include <QVariant>

namespace nv {

class DecodeBudget;

class DataPacket
{
public:
    DataPacket() = default;
    explicit DataPacket(QList<PacketField> fields, bool delta = false);

    bool isDelta() const { return m_delta; }

    const QList<PacketField>& fields() const { return m_fields; }
    int fieldCount() const { return int(m_fields.size()); }
    const PacketField& field(int column) const { return m_fields.at(column); }
    // The first field of that name, ignoring case; -1 when there is none.
    int fieldIndex(const QString& name) const;

    int rowCount() const { return int(m_rows.size()); }
    const QVariantList& row(int row) const { return m_rows.at(row); }
    const QVariant& value(int row, int column) const { return m_rows.at(row).at(column); }
    // The row's state in a delta; a plain packet has none (calling this on one is a logic error).
    RowState rowState(int row) const { return m_states.at(row); }

    // Appends a row of a plain packet: one value per field.
    void addRow(QVariantList values);
    // Appends a row of a delta.
    void addRow(RowState state, QVariantList values);

    // Encodes the packet. Throws DataPacketError naming the row and field of a value that does not
    // fit its field's type.
    QByteArray toBytes() const;
    // Decodes a packet from outside. Every length and count is checked; anything malformed, cut
    // short or followed by stray bytes throws DataPacketError. Nothing is reserved from a count the
    // bytes claim: the packet grows with what is really read.
    static DataPacket fromBytes(const QByteArray& bytes);
    // As above, charging `budget` with the memory each part takes before it is allocated (see
    // docs/datapacket.md); a packet that would pass it throws DataPacketError saying so.
    static DataPacket fromBytes(const QByteArray& bytes, DecodeBudget& budget);

    friend bool operator==(const DataPacket&, const DataPacket&) = default;

private:
    static DataPacket decode(const QByteArray& bytes, DecodeBudget* budget);

    QList<PacketField> m_fields;
    QList<QVariantList> m_rows;
    QList<RowState> m_states;
    bool m_delta = false;
};

} // namespace nv
