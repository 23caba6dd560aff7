// The NvIpServer program: title "连锁软件动态IP服务器", the foundation's start-up with the shared
// internet clients, the main form, the event loop. Arguments are ignored (the console passes its
// start switch); no single-instance guard.
#pragma once

namespace nv::ip {

int runIpServer(int argc, char** argv);

} // namespace nv::ip
