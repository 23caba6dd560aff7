// A stand-in for the programs that scripts/run copies into a demo folder and starts, so the script's
// own decisions (its checks, its wait, its exit code, its stop) are tested in a second, with nothing of
// the real system started. It acts by the name it is run under (a test's suffix after it):
//   NvDemoLauncher  does nothing (the test writes the folder's Sys.ini itself);
//   nvclient        exits 0 (the server answers) when NV_FAKE_SERVERS_ANSWER is set, else 1;
//   NVSOFTServer    writes one warning line in the programs' log format, holding NV_FAKE_CONSOLE_SAYS,
//                   then ends with 3 when NV_FAKE_CONSOLE_ENDS is set, else waits for a signal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int, char** argv)
{
    const char* slash = std::strrchr(argv[0], '/');
    const std::string name = slash ? slash + 1 : argv[0];
    if (name == "nvclient")
        return std::getenv("NV_FAKE_SERVERS_ANSWER") ? 0 : 1;
    if (name.rfind("NVSOFTServer", 0) == 0) {
        const char* says = std::getenv("NV_FAKE_CONSOLE_SAYS");
        std::printf("2026-12-13 07:26:07.123 W %s[%d] nv.console: %s\n", name.c_str(), int(::getpid()),
                    says ? says : "started");
        std::fflush(stdout);
        if (std::getenv("NV_FAKE_CONSOLE_ENDS"))
            return 3;
        for (;;)
            ::pause();
    }
    return 0;
}
