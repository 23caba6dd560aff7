// Packets as tables and JSON; see PacketText.h.
#include "client/PacketText.h"

#include "foundation/core/Variant.h"
#include "foundation/data/CellText.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QTime>

namespace nv::client {

namespace {

// Chooses the formatter by the variant's actual type, not the field's. A QDate or QTime has its
// own form; anything else, including QDateTime, goes through toDateTime. The bytes are built as
// Latin-1 text.
QString dateTimeText(const QVariant& value)
{
    QByteArray text;
    switch (value.metaType().id()) {
    case QMetaType::QDate:
        appendDateText(text, value.toDate());
        break;
    case QMetaType::QTime:
        appendTimeText(text, value.toTime());
        break;
    default:
        appendDateTimeText(text, value.toDateTime());
        break;
    }
    return QString::fromLatin1(text);
}

// Both Empty and Null become JSON null, so the JSON form cannot tell an unassigned cell from a
// Null one, while cellText can.
QJsonValue cellJson(const PacketField& field, const QVariant& value)
{
    if (VarIsEmptyOrNull(value))
        return QJsonValue::Null;
    switch (cellFormOf(field.type)) {
    case CellForm::Integer:
        return QJsonValue(value.toLongLong());
    case CellForm::Boolean:
        return QJsonValue(value.toBool());
    case CellForm::Float:
        return QJsonValue(value.toDouble());
    case CellForm::Currency:
        // The currency's scaled integer is what gets formatted, so no floating-point rounding
        // enters the text.
        return currencyToDecimalText(value.value<Currency>().scaled);
    case CellForm::Date:
    case CellForm::Time:
    case CellForm::DateTime:
        return dateTimeText(value);
    case CellForm::Binary:
        return QString::fromLatin1(value.toByteArray().toBase64());
    case CellForm::Text:
    case CellForm::Decimal:
        return value.toString();
    }
    // Reached only for a form outside the cases above.
    return value.toString();
}

// Pads to a display width: wide characters take two columns.
QString padded(const QString& text, int width)
{
    // A negative shortfall is clamped to zero, so a text wider than the column is returned
    // unpadded. Example: "中" at width 3 takes two columns and gets one space.
    return text + QString(std::max(0, width - displayWidth(text)), QLatin1Char(' '));
}

} // namespace

// Walks code points through toUcs4, so a surrogate pair counts as one character. Non-spacing
// marks, enclosing marks and format characters add nothing. Example: "a中" is 1 + 2 = 3 columns.
int displayWidth(const QString& text)
{
    int width = 0;
    for (const uint c : text.toUcs4()) {
        const QChar::Category category = QChar::category(char32_t(c));
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
            category == QChar::Other_Format)
            continue;
        // East Asian wide and full-width ranges: Hangul Jamo, CJK and its punctuation, Yi, Hangul
        // syllables, compatibility ideographs, vertical and small forms, full-width forms, and the
        // supplementary ideograph planes.
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFE10 && c <= 0xFE19) || (c >= 0xFE30 && c <= 0xFE6F) ||
                          (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
                          (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x20000 && c <= 0x3FFFD);
        // U+303F lies inside the CJK range but is excluded, so it counts one column.
        width += wide ? 2 : 1;
    }
    return width;
}

// Empty gives an empty cell and Null gives "NULL", so the table keeps apart what cellJson merges.
// Other values are rendered from their JSON form.
QString cellText(const PacketField& field, const QVariant& value)
{
    if (VarIsEmpty(value))
        return QString();
    if (VarIsNull(value))
        return QStringLiteral("NULL");
    const QJsonValue json = cellJson(field, value);
    // Integers are printed from the original value rather than the JSON double, so 64-bit values
    // above 2^53 keep every digit.
    if (json.isDouble() && cellFormOf(field.type) == CellForm::Integer)
        return QString::number(value.toLongLong());
    // Fifteen significant digits print 0.1 as "0.1" instead of showing binary rounding noise.
    if (json.isDouble())
        return QString::number(json.toDouble(), 'g', 15);
    if (json.isBool())
        return json.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return json.toString();
}

// Every line is collected first, since each column's width depends on all rows and the header.
// rewind() makes rows read earlier through the reader appear too.
QString packetAsTable(DataPacketReader& packet)
{
    const int columns = packet.fieldCount();
    QList<QStringList> lines;
    QStringList header;
    for (int c = 0; c < columns; ++c)
        header << packet.field(c).name;
    lines << header;
    packet.rewind();
    while (packet.next()) {
        QStringList line;
        for (int c = 0; c < columns; ++c) {
            // One line per row: line breaks inside a cell are shown escaped.
            QString text = cellText(packet.field(c), packet.value(c));
            // Escaping happens before widths are measured, so each two-character escape is
            // counted.
            text.replace(QLatin1Char('\r'), QLatin1String("\\r"))
                .replace(QLatin1Char('\n'), QLatin1String("\\n"));
            line << text;
        }
        lines << line;
    }
    QList<int> widths(columns, 0);
    for (const QStringList& line : lines)
        for (int c = 0; c < columns; ++c)
            widths[c] = std::max(widths[c], displayWidth(line[c]));
    QString out;
    for (int l = 0; l < lines.size(); ++l) {
        QStringList cells;
        for (int c = 0; c < columns; ++c)
            cells << (c + 1 < columns ? padded(lines[l][c], widths[c]) : lines[l][c]);
        out += cells.join(QLatin1String(" | ")) + QLatin1Char('\n');
        if (l == 0) {
            QStringList rule;
            for (int c = 0; c < columns; ++c)
                rule << QString(widths[c], QLatin1Char('-'));
            // The rule goes under the header only; joining with "-+-" puts each '+' under a " | "
            // separator.
            out += rule.join(QLatin1String("-+-")) + QLatin1Char('\n');
        }
    }
    // Uses the packet's row count, with "row" in the singular for exactly one.
    out += packet.rowCount() == 1 ? QStringLiteral("(1 row)\n")
                                  : QStringLiteral("(%1 rows)\n").arg(packet.rowCount());
    return out;
}

// Each row is an array in field order, not an object keyed by name. Flags are widened to qint64 so
// values above 2^31 - 1 are not stored as negative numbers.
QJsonObject packetAsJson(DataPacketReader& packet)
{
    QJsonArray fields;
    for (const PacketField& field : packet.fields())
        fields.append(QJsonObject{{QStringLiteral("name"), field.name},
                                  {QStringLiteral("type"), int(field.type)},
                                  {QStringLiteral("typeName"), fieldTypeName(field.type)},
                                  {QStringLiteral("size"), field.size},
                                  {QStringLiteral("flags"), qint64(field.flags)}});
    QJsonArray rows;
    // Rewinds first, as packetAsTable does, so all rows are emitted whatever was read before.
    packet.rewind();
    while (packet.next()) {
        QJsonArray row;
        for (int c = 0; c < packet.fieldCount(); ++c)
            row.append(cellJson(packet.field(c), packet.value(c)));
        rows.append(row);
    }
    return QJsonObject{{QStringLiteral("fields"), fields}, {QStringLiteral("rows"), rows}};
}

} // namespace nv::client
