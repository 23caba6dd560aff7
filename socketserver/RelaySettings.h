// How NvSocket runs: where it listens and the limits that keep a bad peer from hurting the others.
// Read from "Sys.ini" section "NvSocket" (Port, Address, MaxFrameBytes, MaxUnfinishedBytes,
// MaxConnections, MaxNewPerAddress, HandshakeMs, FrameMs, ConnectMs, HandOff; Port by the rule of
// foundation/core/PortSetting.h), then overridden by
// command-line options of the same names (--port 9000, --address 127.0.0.1, --max-frame-bytes,
// --max-unfinished-bytes, --max-connections, --max-new-per-address, --handshake-ms, --frame-ms,
// --connect-ms, --hand-off). helpText() lists them.
#pragma once

#include "comserver/FrameBudget.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace nv::relay {

struct RelaySettings
{
    static constexpr std::uint16_t DefaultPort = 899;

    QString address = QStringLiteral("0.0.0.0");
    std::uint16_t port = DefaultPort;
    std::uint32_t maxFrameBytes = 64u * 1024u * 1024u;
    // Clients' large frames that have begun to arrive and are not complete, all sessions together, as
    // their bytes arrive (FrameBudget.h); past it the client holding the most is dropped.
    qint64 maxUnfinishedBytes = nv::com::FrameBudget::DefaultBytes;
    int maxConnections = 500;
    int maxNewPerAddress = 64; // connections of one address in their first 10 s; 0: no cap
    int handshakeMs = 10000;   // the whole handshake: the Create, NvSocket's question and the server's answer
    int frameMs = 30000;       // a started frame must be complete this long after its first byte
    int connectMs = 3000;      // connecting to a class's endpoint
    bool handOff = true;       // hand admitted clients over to their server where it can take them

    // Sys.ini first, then `arguments` (argv[0] first). Throws std::invalid_argument naming the bad
    // option or value.
    static RelaySettings load(const QString& sysIniPath, const QStringList& arguments);

    // NvSocket --help: every option with its Sys.ini key and default.
    static QString helpText();
};

} // namespace nv::relay
