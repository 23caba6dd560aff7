// The whole life of the NvCheckServer program. Without the start switch on its command line it ends
// at once, silently, before any window exists; with it, it watches the data exchange servers until
// it is stopped.
#pragma once

namespace nv::checkserver {

int runCheckServer(int argc, char** argv);

} // namespace nv::checkserver
