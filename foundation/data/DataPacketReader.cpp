// Reading a data packet's rows in place; see DataPacketReader.h and docs/datapacket.md.
#include "foundation/data/DataPacketReader.h"

#include "foundation/core/Variant.h"
#include "foundation/data/CellText.h"
#include "foundation/data/DataPacketWriter.h"
#include "foundation/data/MsgPackReader.h"
#include "foundation/data/PacketFieldRead.h"

#include <stdexcept>

namespace nv {

namespace {

// A plain decimal number as isDecimalText takes it, from its UTF-8 bytes.
bool isDecimalBytes(QByteArrayView text)
{
    // Takes an optional minus, digits, then optionally a point that must be followed by at least
    // one digit, with at least one digit in all and nothing after. For example "-.5" passes
    // (minus, no digits, point, one decimal), while "5." fails because its point has no decimal,
    // "-" fails because it has no digit, and "1e3" fails because bytes are left over.
    qsizetype pos = 0;
    if (pos < text.size() && text[pos] == '-')
        ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
        ++pos, ++digits;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int decimals = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos, ++decimals;
        if (decimals == 0)
            return false;
        digits += decimals;
    }
    return digits > 0 && pos == text.size();
}

} // namespace

// The cells' views point into m_bytes, which this reader owns, so they stay valid as long as the
// reader does. readPacketLayout checks the header, the fields and where rows and states begin
// before any row is read.
DataPacketReader::DataPacketReader(QByteArray bytes) : m_bytes(std::move(bytes))
{
    MsgPackReader reader(m_bytes.constData(), m_bytes.size());
    PacketLayout layout = readPacketLayout(reader);
    m_fields = std::move(layout.fields);
    m_delta = layout.delta;
    m_rowCount = layout.rowCount;
    m_firstRowAt = m_nextRowAt = layout.firstRowAt;
    // A delta's states are all read here, so rowState() only indexes them and next() never has to
    // jump to them.
    if (m_delta) {
        reader.seek(layout.firstStateAt);
        m_states.reserve(layout.rowCount);
        for (quint32 s = 0; s < layout.rowCount; ++s)
            m_states.append(readRowState(reader));
    }
    // One Cell per field, reused for every row: next() overwrites them in place.
    m_cells.resize(m_fields.size());
}

RowState DataPacketReader::rowState() const
{
    // m_row is -1 before the first next() and m_rowCount after the last one, so both of those
    // positions are refused.
    if (!m_delta || m_row < 0 || m_row >= m_rowCount)
        throw std::logic_error("DataPacketReader: a row state belongs to a current row of a delta");
    return m_states[m_row];
}

int DataPacketReader::fieldIndex(const QString& name) const
{
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void DataPacketReader::rewind()
{
    // Only the position goes back. The cells keep the last row read, but cell() refuses them while
    // m_row is -1.
    m_row = -1;
    m_nextRowAt = m_firstRowAt;
}

bool DataPacketReader::next()
{
    // Past the end m_row is pinned at m_rowCount, so further calls keep returning false and cell()
    // keeps throwing.
    if (m_row + 1 >= m_rowCount) {
        m_row = m_rowCount;
        return false;
    }
    // Each call builds a new reader over the whole buffer, starting at the offset saved by the
    // previous row.
    MsgPackReader reader(m_bytes.constData(), m_bytes.size());
    reader.seek(m_nextRowAt);
    const quint32 count = reader.readArrayHeader();
    if (count != quint32(m_fields.size()))
        reader.fail(QStringLiteral("row %1 has %2 cells for %3 fields")
                        .arg(m_row + 1)
                        .arg(count)
                        .arg(m_fields.size()));
    for (int c = 0; c < m_fields.size(); ++c) {
        const PacketField& field = m_fields[c];
        Cell& cell = m_cells[c];
        // A nil cell is left as this reset value, and that is what isNull() tests for.
        cell = Cell{};
        const MsgPackReader::Kind kind = reader.peekKind();
        const qsizetype at = reader.position();
        if (kind == MsgPackReader::Kind::Nil) {
            reader.readNil();
            continue;
        }
        if (kind == MsgPackReader::Kind::Ext) {
            QByteArray payload;
            const qint8 type = reader.readExt(&payload);
            // Only a delta may hold the unassigned marker: DataPacketWriter's extension type with
            // an empty payload. Any other extension value is reported at the cell's first byte.
            if (!m_delta || type != DataPacketWriter::UnassignedExtType || !payload.isEmpty()) {
                reader.seek(at);
                reader.fail(QStringLiteral("unexpected extension value in field \"%1\"").arg(field.name));
            }
            cell.kind = Kind::Unassigned;
            continue;
        }
        // Every type mismatch in this row is reported at the offset where its cell began, not
        // where reading stopped.
        auto wrong = [&]() {
            return MsgPackReader::errorAt(at, QStringLiteral("cell of field \"%1\" is not a %2 value")
                                                  .arg(field.name, fieldTypeName(field.type)));
        };
        switch (cellFormOf(field.type)) {
        case CellForm::Text:
            if (kind != MsgPackReader::Kind::Str)
                throw wrong();
            cell.kind = Kind::Text;
            cell.bytes = reader.readStrView();
            break;
        case CellForm::Integer: {
            if (kind != MsgPackReader::Kind::Int)
                throw wrong();
            const qint64 n = reader.readInt();
            qint64 low, high;
            integerRangeOf(field.type, low, high);
            // The integer is checked against the range of the field's own type, so a value that
            // fits in 64 bits but not in the field is refused.
            if (n < low || n > high)
                throw wrong();
            cell.kind = Kind::Int;
            cell.integer = n;
            break;
        }
        case CellForm::Boolean:
            if (kind != MsgPackReader::Kind::Bool)
                throw wrong();
            cell.kind = Kind::Bool;
            cell.integer = reader.readBool() ? 1 : 0;
            break;
        case CellForm::Float:
            if (kind == MsgPackReader::Kind::Float)
                cell.real = reader.readFloat();
            else if (kind == MsgPackReader::Kind::Int)
                cell.real = double(reader.readInt());
            else
                throw wrong();
            cell.kind = Kind::Float;
            break;
        // A currency cell holds the raw scaled integer; real() divides it by 10000, so 12345
        // becomes 1.2345.
        case CellForm::Currency:
            if (kind != MsgPackReader::Kind::Int)
                throw wrong();
            cell.kind = Kind::Int;
            cell.integer = reader.readInt();
            break;
        case CellForm::Decimal:
            if (kind != MsgPackReader::Kind::Str)
                throw wrong();
            cell.kind = Kind::Text;
            cell.bytes = reader.readStrView();
            // The number is checked on its UTF-8 bytes, so it is never decoded to a QString.
            if (!isDecimalBytes(cell.bytes))
                throw wrong();
            break;
        case CellForm::Date:
        case CellForm::Time:
        case CellForm::DateTime: {
            if (kind != MsgPackReader::Kind::Str)
                throw wrong();
            cell.kind = Kind::Text;
            cell.bytes = reader.readStrView();
            // Dates, times and date-times are checked here but kept only as text; value() parses
            // them again.
            const QString text = MsgPackReader::decodeText(cell.bytes);
            const CellForm form = cellFormOf(field.type);
            const bool fits = form == CellForm::Date   ? parseDateText(text).has_value()
                              : form == CellForm::Time ? parseTimeText(text).has_value()
                                                       : parseDateTimeText(text).has_value();
            if (!fits)
                throw wrong();
            break;
        }
        case CellForm::Binary:
            if (kind != MsgPackReader::Kind::Bin)
                throw wrong();
            cell.kind = Kind::Binary;
            cell.bytes = reader.readBinView();
            break;
        }
    }
    // The position is saved only after the whole row has been read. A row that throws leaves m_row
    // and m_nextRowAt unchanged, but its cells may be partly overwritten, and the next call reads
    // that same row again.
    m_nextRowAt = reader.position();
    ++m_row;
    return true;
}

const DataPacketReader::Cell& DataPacketReader::cell(int column) const
{
    if (m_row < 0 || m_row >= m_rowCount)
        throw std::out_of_range("DataPacketReader: no current row");
    if (column < 0 || column >= m_cells.size())
        throw std::out_of_range("DataPacketReader: no such column");
    return m_cells[column];
}

bool DataPacketReader::isNull(int column) const
{
    return cell(column).kind == Kind::Null;
}

bool DataPacketReader::isUnassigned(int column) const
{
    return cell(column).kind == Kind::Unassigned;
}

qint64 DataPacketReader::integer(int column) const
{
    const Cell& c = cell(column);
    // A float cell is truncated toward zero: 2.9 gives 2 and -2.9 gives -2.
    return c.kind == Kind::Float ? qint64(c.real) : c.integer;
}

double DataPacketReader::real(int column) const
{
    const Cell& c = cell(column);
    if (c.kind == Kind::Float)
        return c.real;
    // Only currency is scaled. Other integers and booleans come back as their plain value.
    if (c.kind == Kind::Int && cellFormOf(m_fields[column].type) == CellForm::Currency)
        return double(c.integer) / 10000.0;
    return double(c.integer);
}

QByteArrayView DataPacketReader::utf8(int column) const
{
    const Cell& c = cell(column);
    // Any other kind, Null or Unassigned included, gives an empty view, so text() gives empty text
    // for it.
    return c.kind == Kind::Text ? c.bytes : QByteArrayView();
}

QByteArrayView DataPacketReader::binary(int column) const
{
    const Cell& c = cell(column);
    return c.kind == Kind::Binary ? c.bytes : QByteArrayView();
}

QString DataPacketReader::text(int column) const
{
    return MsgPackReader::decodeText(utf8(column));
}

QVariant DataPacketReader::value(int column) const
{
    const Cell& c = cell(column);
    const PacketField& field = m_fields[column];
    switch (c.kind) {
    case Kind::Null:
        return VarNull();
    case Kind::Unassigned:
        return VarEmpty();
    case Kind::Bool:
        return c.integer != 0;
    case Kind::Float:
        return c.real;
    case Kind::Binary:
        return c.bytes.toByteArray();
    case Kind::Int:
        if (cellFormOf(field.type) == CellForm::Currency)
            return QVariant::fromValue(Currency{c.integer});
        if (field.type == FieldType::Largeint)
            return QVariant(qlonglong(c.integer));
        return QVariant(int(c.integer));
    case Kind::Text:
        break;
    }
    const QString text = MsgPackReader::decodeText(c.bytes);
    switch (cellFormOf(field.type)) {
    case CellForm::Date:
        // next() has already refused text that does not parse, so the optional holds a value here.
        return *parseDateText(text);
    case CellForm::Time:
        return *parseTimeText(text);
    case CellForm::DateTime:
        return *parseDateTimeText(text);
    default:
        // Text and decimal fields come back as their decoded text.
        return text;
    }
}

} // namespace nv
