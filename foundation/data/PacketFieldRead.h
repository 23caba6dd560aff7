// The parts of a data packet that its whole decoder (DataPacket::fromBytes) and its in-place reader
// (DataPacketReader) read alike: a map key, and a field's description with its checks. Kept in one
// place so that a packet one of them refuses, the other refuses too, with the same message.
#pragma once

#include "foundation/data/PacketField.h"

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

} // namespace nv
