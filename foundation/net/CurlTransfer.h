// What the FTP and web clients set the same way on every transfer: the bounds of TransferLimits (so a
// blocking request always ends, and no signal is used for its time-outs) and the text of a failure.
#pragma once

#include "foundation/net/TransferLimits.h"

#include <QString>

#include <curl/curl.h>

namespace nv {

void applyTransferLimits(CURL* curl, const TransferLimits& limits);

// curl's own detail from the error buffer when it wrote one, else the code's general text.
QString curlErrorText(const char* errorBuffer, CURLcode rc);

} // namespace nv
