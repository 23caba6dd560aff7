// Exceptions at the event loop of a data exchange server.
#include "dataserver/tray/ServerApplication.h"

#include "foundation/ui/MyMsg.h"

namespace nv::dataserver {

ServerApplication::ServerApplication(int& argc, char** argv, const ServerBuild& build)
    : GuardedApplication(argc, argv, [&build](const QString& text) { reportLoopExceptionFor(build, text); })
{
}

void ServerApplication::reportLoopExceptionFor(const ServerBuild& build, const QString& text)
{
    logLoopException(build.executable, text);
    if (!build.dropsLoopExceptions)
        MsgBox(text, 3);
}

} // namespace nv::dataserver
