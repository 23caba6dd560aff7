// The failure a module pool reports when it cannot lend an instance: the message is the text the
// client sees (the build's busy or lock-failure text).
#pragma once

#include "foundation/core/Error.h"

namespace nv::dataserver {

class PoolError : public Error
{
public:
    using Error::Error;
};

} // namespace nv::dataserver
