// The parts of a data packet that its whole decoder (DataPacket::fromBytes) and its in-place reader
// (DataPacketReader) read alike: the outer map with its keys and fields, a field's description and a
// row state, with their checks. Kept in one place so that a packet one of them refuses, the other
// refuses too, with the same message.
#pragma once

#include "foundation/data/PacketField.h"
#include "foundation/data/PacketLayout.h"
#include "foundation/data/RowState.h"

#include <QByteArray>

#include <functional>

namespace nv {

class MsgPackReader;

// A map key: text, or the packet is refused.
QByteArray readPacketKey(MsgPackReader& reader);

// A field's description ({name, type, size, flags}; unknown keys are skipped, room for later
// additions). `beforeName`, when given, learns a name's length in UTF-8 bytes before the name is read,
// so a caller that answers for the memory of what it decodes can charge it first.
PacketField readPacketField(MsgPackReader& reader, const std::function<void(qsizetype)>& beforeName = {});

// The packet's outer map, from its first byte: the keys "fields", "rows" and "states" at most once
// each (others skipped), nothing after the map, fields and rows present, and in a delta as many
// states as rows. The fields are decoded (by `readField` when given, else readPacketField); rows
// and states are only located, for the caller to read, and the reader is left on the first row.
// The state count is checked before the rows are touched, so a caller that charges for memory pays
// for no row of a packet refused for it.
PacketLayout readPacketLayout(MsgPackReader& reader,
                              const std::function<PacketField(MsgPackReader&)>& readField = {});

// One row state of a delta: 1 to 4, or the packet is refused.
RowState readRowState(MsgPackReader& reader);

} // namespace nv
