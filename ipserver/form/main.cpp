// The NvIpServer program: the dynamic IP server.
#include "ipserver/form/IpServerMain.h"

int main(int argc, char** argv)
{
    return nv::ip::runIpServer(argc, argv);
}
