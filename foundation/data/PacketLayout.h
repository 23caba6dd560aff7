// Where the parts of a data packet stand once its outer map has been read and checked
// (readPacketLayout): its fields, decoded, and the byte offsets of its rows and row states, so that
// the whole decoder and the in-place reader go on from the same place, each reading the rows and
// states its own way.
#pragma once

#include "foundation/data/PacketField.h"

#include <QList>

namespace nv {

struct PacketLayout
{
    QList<PacketField> fields;
    // A packet with "states" is a delta, even when it has no rows.
    bool delta = false;
    // In a delta, the row states' count too.
    quint32 rowCount = 0;
    // The first row's first byte (the end of the rows array when there is none).
    qsizetype firstRowAt = 0;
    // In a delta, the first state's first byte; -1 otherwise.
    qsizetype firstStateAt = -1;
};

} // namespace nv
