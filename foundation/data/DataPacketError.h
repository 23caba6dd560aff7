// The failure of encoding or decoding a data packet: a malformed or truncated packet, or a value
// that does not fit its field. The message says where (byte offset, row and field).
#pragma once

#include "foundation/core/Error.h"

namespace nv {

class DataPacketError : public Error
{
public:
    using Error::Error;
};

} // namespace nv
