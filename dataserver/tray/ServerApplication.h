// The application object of a data exchange server: an exception that reaches the event loop is
// written to the operation log and stderr and dropped (the general build), or also put in an error
// box (the store and back-office builds; a box nobody can see is only logged). Nothing is lost
// silently and nothing ends the server.
#pragma once

#include "dataserver/ServerBuild.h"
#include "foundation/ui/GuardedApplication.h"

namespace nv::dataserver {

class ServerApplication : public GuardedApplication
{
public:
    ServerApplication(int& argc, char** argv, const ServerBuild& build);

    // What happens to an exception that reached the loop.
    static void reportLoopExceptionFor(const ServerBuild& build, const QString& text);
};

} // namespace nv::dataserver
