// A change delta written by hand as JSON, for operators applying a correction:
//
//   {"fields": [{"name": "ID", "type": 3}, {"name": "Name", "type": 1, "size": 20}],
//    "rows": [{"state": "original", "values": {"ID": 7, "Name": "old"}},
//             {"state": "modified", "values": {"Name": "new"}},
//             {"state": "inserted", "values": {"ID": 8, "Name": "x"}},
//             {"state": "deleted",  "values": {"ID": 9}}]}
//
// A field missing from a modified row's values is unassigned (unchanged); missing elsewhere it is
// Null; JSON null is Null. Values are given as the packet's JSON forms (PacketText.h): numbers,
// booleans, texts for decimals, currency and dates, base64 for binary fields.
#pragma once

#include "foundation/data/DataPacket.h"

#include <QByteArray>
#include <QString>

namespace nv::client {

// The delta, or an error message naming the row and field in *error.
std::optional<DataPacket> deltaFromJson(const QByteArray& json, QString* error);

} // namespace nv::client
