// Reads a data packet's rows in place, one row at a time, without a QVariant list per row: a client
// that turns every cell of a large result into its own values (a report, a stock list) pays for the
// cells it reads and nothing more. The packet's layout (the map, the fields, the row and state
// counts, the bytes after the packet) is checked when the reader is made, each cell when its row is
// read, by the rules of DataPacket::fromBytes (docs/datapacket.md): a packet that one refuses the
// other refuses too, with a DataPacketError naming the byte offset. DataPacket stays the form for
// callers that want the whole table.
//
// The reader keeps the packet's bytes (a shared copy of the QByteArray); texts and binaries are
// handed out as views into them, valid while the reader lives.
#pragma once

#include "foundation/data/PacketField.h"
#include "foundation/data/RowState.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QVariant>

namespace nv {

class DataPacketReader
{
public:
    // No packet: no fields, no rows.
    DataPacketReader() = default;
    explicit DataPacketReader(QByteArray bytes);

    bool isDelta() const { return m_delta; }
    const QList<PacketField>& fields() const { return m_fields; }
    int fieldCount() const { return int(m_fields.size()); }
    const PacketField& field(int column) const { return m_fields.at(column); }
    // The first field of that name, ignoring case; -1 when there is none.
    int fieldIndex(const QString& name) const;
    qint64 rowCount() const { return m_rowCount; }

    // Moves to the next row (the first one at the first call): false when there is none left.
    // Throws DataPacketError when a cell of the row does not fit its field.
    bool next();
    // Back before the first row.
    void rewind();
    // The current row's index and, in a delta, its state (std::logic_error for a plain packet).
    qint64 row() const { return m_row; }
    RowState rowState() const;

    // The cells of the current row. A column out of range is a logic error (std::out_of_range).
    bool isNull(int column) const;
    // Unassigned: an unchanged cell of a modified row in a delta.
    bool isUnassigned(int column) const;
    // Integer fields, Boolean (0 or 1) and Currency (the amount × 10,000); 0 for Null.
    qint64 integer(int column) const;
    // Float fields, and the integer and currency ones converted; 0 for Null.
    double real(int column) const;
    // The UTF-8 bytes of a text cell (text, decimal, date and time fields) as sent; empty for Null.
    QByteArrayView utf8(int column) const;
    // The same decoded.
    QString text(int column) const;
    // The bytes of a binary cell; empty for Null.
    QByteArrayView binary(int column) const;
    // The cell as DataPacket::value gives it.
    QVariant value(int column) const;

private:
    enum class Kind : quint8
    {
        Null,
        Unassigned,
        Int,
        Bool,
        Float,
        Text,
        Binary
    };
    struct Cell
    {
        Kind kind = Kind::Null;
        qint64 integer = 0;
        double real = 0;
        QByteArrayView bytes;
    };
    const Cell& cell(int column) const;

    QByteArray m_bytes;
    QList<PacketField> m_fields;
    QList<RowState> m_states;
    bool m_delta = false;
    qint64 m_rowCount = 0;
    qsizetype m_firstRowAt = 0;
    qsizetype m_nextRowAt = 0;
    qint64 m_row = -1;
    QList<Cell> m_cells;
};

} // namespace nv
