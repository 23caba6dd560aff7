// The NvCheckServer program: the service check centre.
#include "checkserver/ui/CheckServerMain.h"

int main(int argc, char** argv)
{
    return nv::checkserver::runCheckServer(argc, argv);
}
