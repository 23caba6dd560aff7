// The NVSOFTServer program: the server console.
#include "console/ui/ConsoleMain.h"

int main(int argc, char** argv)
{
    return nv::console::runConsole(argc, argv);
}
