// The whole life of a data exchange server program, from the command line to the end of its event
// loop; each of the three programs calls it with its build's identity.
#pragma once

#include "dataserver/ServerBuild.h"

namespace nv::dataserver {

int runDataServer(const ServerBuild& build, int argc, char** argv);

} // namespace nv::dataserver
