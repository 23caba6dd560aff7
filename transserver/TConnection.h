// One online client in the registry: who it says it is, where its callback object lives, the
// connection it came through (the owner: a user online through one connection belongs to it) and the
// client object that registered it (its entries go when that object is released).
#pragma once

#include <QByteArray>
#include <QVariant>

#include <cstdint>

namespace nv::trans {

struct TConnection
{
    QByteArray User; // user number bytes, up to 20, as in the TCallHeader
    QByteArray IP;   // IP address text bytes, up to 15
    QByteArray Heartbeat = "0";
    QVariant CallbackObject; // a com::RemoteObject in the program; whatever the delivery knows in tests
    bool IsServer = false;
    std::uint64_t owner = 0;     // the connection that registered it
    std::uint64_t registrar = 0; // the client object that registered it
    QByteArray header;           // the 35 header bytes of its fireevent, announced again when it is dropped
};

} // namespace nv::trans
