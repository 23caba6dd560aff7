// One column of a data packet: its name, its type (FieldType numbering), its size (characters for
// text, digits for decimals, 0 where the type fixes the size) and its flags.
#pragma once

#include "foundation/data/FieldType.h"

#include <QString>

namespace nv {

struct PacketField
{
    enum Flag : quint32
    {
        ReadOnly = 0x1,   // the client may not change it (computed, identity, row version)
        Required = 0x2,   // NOT NULL in the database
        Calculated = 0x4, // computed on the client, never written back
        Lookup = 0x8,     // looked up on the client, never written back
    };

    QString name;
    FieldType type = FieldType::String;
    qint32 size = 0;
    quint32 flags = 0;

    bool hasFlag(Flag flag) const { return (flags & flag) != 0; }
    friend bool operator==(const PacketField&, const PacketField&) = default;
};

} // namespace nv
