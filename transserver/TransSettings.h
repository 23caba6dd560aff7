// The communication server's settings in "Sys.ini":
//   [TransSrv]   CallbackTimeout  ms a client's callback may take to answer (default 5000; a value
//                                 outside 100-600000 gives the default, and a line on stderr naming it)
//   [SharePrint] PrintPort        where Print writes (default "PRN"; PrintPort.h)
#pragma once

#include <QString>

namespace nv::trans {

constexpr int kDefaultCallbackTimeoutMs = 5000;

int readCallbackTimeout();
QString readPrintPort();

} // namespace nv::trans
