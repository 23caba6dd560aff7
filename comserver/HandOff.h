// What NvSocket sends a server when it hands a client's connection over, and the server's one-byte
// answer. After NvSocket has admitted a client's first Create, it connects to the class's local
// socket ("Handoff" under the class key, LocalListener) and sends, in one stream:
//
//     "NVHO"  version (1 byte, 2)  frame limit (4 bytes)  frame time limit in ms (4 bytes)
//     length of the client's address (2 bytes)  length of the bytes already read (4 bytes)
//     length of the class id (1 byte)  length of the registry's path (2 bytes)
//     the client's address (UTF-8, for logs)  the class id NvSocket admitted ("{...}")
//     the path of the "Registry.ini" NvSocket found the class in (UTF-8)
//     the bytes already read from the client
//
// (numbers little-endian), with the client's socket attached to its first byte (SCM_RIGHTS). The
// bytes already read are the Create frame and whatever the client sent behind it: the server reads
// them before anything else, so not a byte is lost or reordered. The server answers Taken, Full or
// Refused; with Taken it serves the client from then on (it answers the Create itself) and keeps the
// local connection open until the client's connection ends, which is how NvSocket goes on counting the
// client against its caps.
//
// The class and the registry say whose client it is. A "Handoff" left in "Registry.ini" by a server
// that was killed names a socket that is gone; should some other server of this user listen at that
// path after all, it refuses a client of a class it does not serve, or one admitted by the registry
// of another programs' folder, and NvSocket relays the client to the class's endpoint instead.
#pragma once

#include "comserver/LocalSocket.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace nv::com {

struct HandOff
{
    static constexpr std::uint8_t Version = 2;
    static constexpr int HeaderBytes = 22;
    static constexpr int MaxAddressBytes = 256;
    static constexpr int MaxClsidBytes = 64;
    static constexpr int MaxRegistryBytes = 4096;
    // Past the Create frame NvSocket has read at most one more read of the client's.
    static constexpr std::uint32_t MaxReadAhead = 64 * 1024;

    enum Status : char
    {
        Taken = 'T',   // the server serves the client now
        Full = 'F',    // the server is at its connection cap
        Refused = 'R', // the server would not take it (stopping, a socket it cannot serve)
    };

    QString clientAddress;
    QString clsid;    // the class NvSocket admitted, in registry form
    QString registry; // the "Registry.ini" NvSocket found it in (ClassLookup::registryLocation())
    std::uint32_t maxFrameBytes = 0;
    int frameMs = 0;
    QByteArray received; // read from the client already, to be read first

    QByteArray encode() const;

    // Reads one hand-off from `socket` within `timeoutMs`, for a server whose own frame limit is
    // `ownMaxFrameBytes` (the bytes read ahead are bounded by the smaller limit). On success the client's
    // socket is in *descriptor (the caller owns it). On failure (garbage, a message cut short, no socket
    // attached, a version this build does not speak, fields or bytes beyond what NvSocket can send) returns
    // false with the reason in *error, and any descriptor that came is closed.
    static bool read(LocalSocket& socket, int timeoutMs, std::uint32_t ownMaxFrameBytes, HandOff* handOff,
                     int* descriptor, QString* error);
};

} // namespace nv::com
