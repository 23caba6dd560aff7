// Byte-level helpers of a call-layer client, for tests that send what ClientConnection never would
// (a frame trickled, cut short, past a limit): a connection that has created a class's object, and
// the frames it gets back.
#pragma once

#include "comserver/FrameDecoder.h"
#include "comserver/TcpSocket.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace nv::test {

// Connects to 127.0.0.1:`port` and creates `clsid` (request id 1). Invalid when either failed, with
// the reason in *failure when given.
com::TcpSocket CreatedRawClient(std::uint16_t port, const QString& clsid, QString* failure = nullptr);

// The next frame's payload from `socket`, waiting up to `ms` for each read; empty when none came.
QByteArray ReadRawFrame(com::TcpSocket& socket, com::FrameDecoder& decoder, int ms = 5000);

// Whether the peer closes `socket` within `ms`; what comes meanwhile is read and dropped.
bool ClosedWithin(com::TcpSocket& socket, int ms);

// Sends `frame`'s header and then one byte of the rest a second until the peer closes the connection;
// the milliseconds from the header to the close, or -1 when it was still open after `giveUpMs`.
qint64 TrickleUntilClosed(com::TcpSocket& socket, const QByteArray& frame, int giveUpMs);

} // namespace nv::test
