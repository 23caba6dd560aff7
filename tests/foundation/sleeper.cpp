// A stand-in for the system's programs in process tests: copied under their names, it records the
// arguments it was started with in $NVSOFT_APPDIR/<its name>.args, then waits to be stopped (and
// ends by itself after two minutes, so a failed test leaves nothing running for long). A SIGTERM is
// recorded in <its name>.term and ends it, as it ends the system's programs; with
// NV_SLEEPER_IGNORE_TERM set it is recorded and ignored, as by a program that hangs.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t termReceived = 0;

void onTerm(int)
{
    termReceived = 1;
}

// Written whole or not at all: readers never see half a file.
void writeRecord(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".tmp";
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
        std::rename(temp.c_str(), path.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Before the arguments are recorded: a test that saw them may stop it at once.
    const bool ignoreTerm = std::getenv("NV_SLEEPER_IGNORE_TERM") != nullptr;
    struct sigaction action
    {
    };
    action.sa_handler = onTerm;
    sigaction(SIGTERM, &action, nullptr);
    const char* appDir = std::getenv("NVSOFT_APPDIR");
    std::string base;
    if (appDir && argc > 0) {
        const char* slash = std::strrchr(argv[0], '/');
        base = std::string(appDir) + "/" + (slash ? slash + 1 : argv[0]);
        std::string args;
        for (int i = 1; i < argc; ++i)
            args += std::string(argv[i]) + "\n";
        writeRecord(base + ".args", args);
    }
    for (int i = 0; i < 1200; ++i) {
        if (termReceived) {
            termReceived = 0;
            if (!base.empty())
                writeRecord(base + ".term", "SIGTERM\n");
            if (!ignoreTerm)
                return 0;
        }
        ::usleep(100 * 1000);
    }
    return 0;
}
