// Writes a data packet straight into its bytes, row by row, so a query's rows go from the cursor to
// the packet without an intermediate copy of the table. DataPacket::toBytes uses it too, so there is
// one encoder. Use: construct with the fields, then per row beginRow, one write per field, endRow;
// then finish (with the row states for a delta).
#pragma once

#include "foundation/data/PacketField.h"
#include "foundation/data/RowState.h"

#include <QByteArray>
#include <QList>
#include <QVariant>

#include <cstring>

namespace nv {

class DataPacketWriter
{
public:
    DataPacketWriter(const QList<PacketField>& fields, bool delta);

    void beginRow();
    // The cell of the next field from a value of any reasonable type for that field (see
    // docs/datapacket.md). Empty and Null write nil (Empty writes "unassigned" in a delta). False when
    // the value cannot be expressed in the field's type; then nothing is written and the caller
    // writes something else (writeNull) or gives up.
    bool writeCell(const QVariant& value);
    // The cell of the next field from text that is already UTF-8 (as the embedded engine stores it),
    // written as it is: the bytes writeCell would write for the same text as a QString. False, with
    // nothing written, when the field is not a text field or the bytes are not valid UTF-8 (then the
    // caller goes through writeCell, which decides what such text becomes).
    bool writeUtf8Text(const char* data, qsizetype size);
    // The cell of the next field from an integer or a double as the engine stores it: the bytes
    // writeCell would write for the same value, without making a QVariant of it (a large result
    // writes millions of such cells).
    bool writeInt64Cell(qint64 value);
    bool writeDoubleCell(double value);
    void writeNull();
    void writeUnassigned();
    void endRow();

    qint64 rowCount() const { return m_rows; }
    // The packet's bytes. A delta needs one state per row; a plain packet none.
    QByteArray finish(const QList<RowState>& states = {});

    // Keys of the packet map and of a field's map.
    static constexpr const char* KeyFields = "fields";
    static constexpr const char* KeyRows = "rows";
    static constexpr const char* KeyStates = "states";
    static constexpr const char* KeyName = "name";
    static constexpr const char* KeyType = "type";
    static constexpr const char* KeySize = "size";
    static constexpr const char* KeyFlags = "flags";
    // The extension type of an unassigned cell (payload empty).
    static constexpr qint8 UnassignedExtType = 0;

    // The growing byte buffer the packet is written into; msgpack's packer writes through write().
    struct Buffer
    {
        QByteArray bytes; // sized to its capacity; the first `used` bytes are the packet so far
        qsizetype used = 0;
        char* reserve(qsizetype n)
        {
            if (bytes.size() - used < n)
                grow(n);
            return bytes.data() + used;
        }
        void write(const char* data, size_t n)
        {
            std::memcpy(reserve(qsizetype(n)), data, n);
            used += qsizetype(n);
        }
        void put(char c) { *reserve(1) = c, ++used; }
        void grow(qsizetype n);
    };

private:
    void packKey(const char* key);
    void packStr(const QByteArray& utf8);
    // Text straight from UTF-16 into the buffer as UTF-8, without an intermediate copy.
    void packText(QStringView text);
    void packInt(qint64 value);
    void packDouble(double value);
    bool writeText(const QVariant& value);
    bool writeInteger(FieldType type, const QVariant& value);
    bool writeBoolean(const QVariant& value);
    bool writeFloat(const QVariant& value);
    bool writeCurrency(const QVariant& value);
    bool writeDecimal(const QVariant& value);
    bool writeDate(const QVariant& value);
    bool writeTime(const QVariant& value);
    bool writeDateTime(const QVariant& value);
    bool writeBinary(const QVariant& value);

    QList<FieldType> m_types;
    QByteArray m_rowHeader;
    bool m_delta;
    Buffer m_out;
    qsizetype m_rowCountOffset = 0;
    qint64 m_rows = 0;
    int m_column = 0;
    QByteArray m_scratch;
};

} // namespace nv
