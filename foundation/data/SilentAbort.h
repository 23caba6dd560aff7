// The silent abort: how a statement object reports any failure. Handlers that report errors to the
// user leave it alone; callers that need the statement in a log or a message record it themselves.
#pragma once

#include <exception>

namespace nv {

class SilentAbort : public std::exception
{
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

} // namespace nv
