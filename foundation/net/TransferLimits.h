// The bounds every internet transfer of the system keeps, so that a blocking request on the main
// thread always ends: a connection time-out, a time-out for the whole transfer and a cap on what is
// received. Tests shorten them.
#pragma once

#include <QtGlobal>

namespace nv {

struct TransferLimits
{
    int connectTimeoutMs = 10000;
    int totalTimeoutMs = 30000;
    qint64 maxBytes = 1024 * 1024;
};

} // namespace nv
