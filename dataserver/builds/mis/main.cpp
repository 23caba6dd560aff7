// The NvsoftMisServer program: the data exchange server with this build's identity.
#include "dataserver/ServerBuild.h"
#include "dataserver/tray/DataServerMain.h"

int main(int argc, char** argv)
{
    return nv::dataserver::runDataServer(nv::dataserver::misServerBuild(), argc, argv);
}
