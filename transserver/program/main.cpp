// The NvsoftTransSrv program: the communication server.
#include "transserver/form/TransServerMain.h"

int main(int argc, char** argv)
{
    return nv::trans::runTransServer(argc, argv);
}
