// A stand-in for the system's programs in process tests: copied under their names, it records the
// arguments it was started with in $NVSOFT_APPDIR/<its name>.args, then waits to be killed (and
// ends by itself after two minutes, so a failed test leaves nothing running for long).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* appDir = std::getenv("NVSOFT_APPDIR");
    if (appDir && argc > 0) {
        const char* slash = std::strrchr(argv[0], '/');
        const std::string name = slash ? slash + 1 : argv[0];
        const std::string path = std::string(appDir) + "/" + name + ".args";
        const std::string temp = path + ".tmp";
        if (FILE* f = std::fopen(temp.c_str(), "w")) {
            for (int i = 1; i < argc; ++i)
                std::fprintf(f, "%s\n", argv[i]);
            std::fclose(f);
            std::rename(temp.c_str(), path.c_str()); // readers see the whole list or nothing
        }
    }
    for (int i = 0; i < 120; ++i)
        ::sleep(1);
    return 0;
}
