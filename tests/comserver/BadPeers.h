// Peers that break the protocol, as one table run against each server that takes raw connections
// (the object server and NvSocket). Every row connects on its own, all rows at once, sends its bytes
// and waits for the server to close; a row closed by a time limit must be closed no earlier than that
// limit and before half as much again, a row refused at once well before the shorter limit, so a
// drop on the wrong grounds, or by a limit other than the one configured, shows.
// A well-behaved client on the same server is called while the bad peers wait and after they went.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace nv::test {

enum class Drop
{
    AtOnce,         // refused for what it sent
    HandshakeLimit, // no Create request came within the handshake limit
    FrameLimit,     // a frame was left unfinished for the frame time limit
};

struct BadPeer
{
    const char* name;
    QByteArray bytes;  // sent after connecting (after the Create's answer when createFirst)
    bool createFirst;  // a sound Create for the table's class comes first and is answered
    Drop objectServer; // why the object server drops it
    Drop relay;        // why NvSocket drops it
};

std::vector<BadPeer> BadPeerTable();

struct BadPeerLimits
{
    int handshakeMs;
    int frameMs;
};

// Runs every row against 127.0.0.1:`port`, whose Create rows create `clsid`; `column` picks the
// server's expectations, `limits` are the time limits it was started with. "At once" means within
// half the shorter limit, so that limit is 4000 ms or more: a loaded machine needs the room.
// `goodClientWorks` is called while the rows wait and after all of them were dropped; it reports a
// failure itself.
void RunBadPeerTable(std::uint16_t port, const QString& clsid, Drop BadPeer::*column, BadPeerLimits limits,
                     const std::function<void()>& goodClientWorks);

} // namespace nv::test
