// The silent abort: how a statement object reports any failure. Handlers that report errors to the
// user leave it alone; callers that need the statement in a log or a message record it themselves.
#pragma once

#include "foundation/core/Error.h"

namespace nv {

class SilentAbort : public Error
{
public:
    SilentAbort() : Error("Operation aborted") {}
};

} // namespace nv
