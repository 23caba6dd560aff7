// Enters the seven provider operations (AppServer.h) in an interface's dispatch table, DISPIDs
// 20000000-20000006, for every class whose interface derives from the platform's IAppServer. `server`
// gives the AppServer behind the object called.
#pragma once

#include "comserver/AppServer.h"
#include "comserver/DispatchTable.h"

#include <functional>

namespace nv::com {

using AppServerOf = std::function<AppServer&(DispatchObject& self)>;

void addAppServerMethods(DispatchTable& table, AppServerOf server);

} // namespace nv::com
