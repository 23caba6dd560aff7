// Data packets as operators and scripts read them: an aligned text table, or JSON. In JSON a packet is
// {"fields": [{"name", "type", "typeName", "size", "flags"}], "rows": [[...]]}; cells are null, numbers
// (integers, floats), booleans, or texts: decimals and currency as plain decimal texts ("12.3400"),
// dates and times in the packet's text forms, binary values in base64.
#pragma once

#include "foundation/data/DataPacketReader.h"

#include <QJsonObject>
#include <QString>

namespace nv::client {

// Columns line up on a terminal: Chinese and other wide characters count two columns. Both read the
// packet's rows from the first (a cell that does not fit its field throws DataPacketError).
QString packetAsTable(DataPacketReader& packet);
QJsonObject packetAsJson(DataPacketReader& packet);
// One cell as the table shows it ("NULL" for Null).
QString cellText(const PacketField& field, const QVariant& value);
// The columns a text takes on a terminal: two for East Asian wide and full-width characters, none
// for combining marks, one for the rest.
int displayWidth(const QString& text);

} // namespace nv::client
