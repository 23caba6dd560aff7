// The whole life of NvsoftTransSrv, from the command line to the end of its event loop.
#pragma once

namespace nv::trans {

int runTransServer(int argc, char** argv);

} // namespace nv::trans
