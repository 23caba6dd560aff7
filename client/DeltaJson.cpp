// Deltas from JSON; see DeltaJson.h.
#include "client/DeltaJson.h"

#include "foundation/core/Variant.h"
#include "foundation/data/DataPacketError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace nv::client {

namespace {

// Maps a row state given either as a number that isValidRowState accepts or as one of the four
// names in any letter case. A name maps to its position plus one, so "original" gives RowState(1)
// and "deleted" gives RowState(4). Any other value yields nullopt, which the caller reports with
// the row number.
std::optional<RowState> stateOf(const QJsonValue& value)
{
    static const QStringList names = {QStringLiteral("original"), QStringLiteral("modified"),
                                      QStringLiteral("inserted"), QStringLiteral("deleted")};
    // The number is tried first, so 3 and "inserted" give the same state.
    if (value.isDouble() && isValidRowState(value.toInteger()))
        return RowState(value.toInteger());
    const qsizetype index = names.indexOf(value.toString().toLower());
    if (index < 0)
        return std::nullopt;
    return RowState(index + 1);
}

// Converts one JSON cell to the variant the packet stores, guided by the field's cell form. JSON
// null is tested first, so null gives Null for every field type, binary included.
QVariant valueOf(const PacketField& field, const QJsonValue& value)
{
    if (value.isNull())
        return VarNull();
    // Binary fields take base64 text whatever JSON type the other branches would see.
    if (cellFormOf(field.type) == CellForm::Binary)
        return QByteArray::fromBase64(value.toString().toLatin1());
    if (value.isBool())
        return value.toBool();
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Integer fields always get a qlonglong: 7.9 on an Integer field becomes 7. On other
        // fields, a number without a fraction also becomes an integer (7.0 gives 7), while 7.5
        // stays a double.
        if (cellFormOf(field.type) == CellForm::Integer || d == double(qint64(d)))
            return QVariant(qlonglong(value.toInteger(qint64(d))));
        return d;
    }
    // Decimals, currency and dates arrive as text and are passed on as text; the packet's own
    // conversion checks them later.
    return value.toString();
}

} // namespace

// The error pointer is written without a null check on each failure path, so callers pass a valid
// one.
std::optional<DataPacket> deltaFromJson(const QByteArray& json, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Catches both unparsable input and valid JSON whose top level is not an object. The message
    // is Qt's parse error in the first case and the fixed text in the second.
    if (!document.isObject()) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                              : QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    QList<PacketField> fields;
    // A missing "fields" key gives an empty array, which the check after the loop rejects. A
    // non-object entry reads as an empty object and fails the name check.
    for (const QJsonValue& f : root.value(QStringLiteral("fields")).toArray()) {
        const QJsonObject o = f.toObject();
        PacketField field;
        field.name = o.value(QStringLiteral("name")).toString();
        // A type that is absent or not an integer reads as -1, which fails isValidFieldType. The
        // message's "1 to 24" is literal text, not taken from that check.
        const qint64 type = o.value(QStringLiteral("type")).toInteger(-1);
        if (field.name.isEmpty() || !isValidFieldType(int(type))) {
            *error =
                QStringLiteral("field %1: a name and a type from 1 to 24 are needed").arg(fields.size() + 1);
            return std::nullopt;
        }
        field.type = FieldType(type);
        // Size and flags default to 0 when absent.
        field.size = qint32(o.value(QStringLiteral("size")).toInteger(0));
        field.flags = quint32(o.value(QStringLiteral("flags")).toInteger(0));
        fields << field;
    }
    if (fields.isEmpty()) {
        *error = QStringLiteral("the delta has no fields");
        return std::nullopt;
    }
    DataPacket delta(fields, true);
    // A missing "rows" key gives a delta with fields and no rows.
    const QJsonArray rows = root.value(QStringLiteral("rows")).toArray();
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QJsonObject row = rows[r].toObject();
        const auto state = stateOf(row.value(QStringLiteral("state")));
        if (!state) {
            *error =
                QStringLiteral("row %1: state must be original, modified, inserted or deleted").arg(r + 1);
            return std::nullopt;
        }
        const QJsonObject values = row.value(QStringLiteral("values")).toObject();
        // Every key is checked before any cell is built, so a misspelled field name fails the
        // whole delta instead of being silently ignored.
        for (auto it = values.begin(); it != values.end(); ++it)
            if (delta.fieldIndex(it.key()) < 0) {
                *error = QStringLiteral("row %1: no field \"%2\"").arg(r + 1).arg(it.key());
                return std::nullopt;
            }
        QVariantList cells;
        // Cells are built in field order, whatever order the JSON object's keys have. A field
        // missing from a modified row is Empty (unassigned); missing from any other row it is
        // Null.
        for (const PacketField& field : fields) {
            const auto it = values.constFind(field.name);
            if (it == values.constEnd())
                cells << (*state == RowState::Modified ? VarEmpty() : VarNull());
            else
                cells << valueOf(field, *it);
        }
        delta.addRow(*state, cells);
    }
    // Values that do not fit their fields are found here, with row and field named.
    try {
        // Encoding and re-reading the delta runs the packet's own value checks. The re-read packet
        // is what is returned, and a DataPacketError from either step becomes the error message.
        return DataPacket::fromBytes(delta.toBytes());
    } catch (const DataPacketError& e) {
        *error = e.message();
        return std::nullopt;
    }
}

} // namespace nv::client
