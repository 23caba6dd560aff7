// Prints the scrambled form of each argument on its own line, as the programs store passwords. The
// scrambling key is read once per process from NVSOFT_PASS_KEY, so tests of that setting start this
// program with the environment they want.
#include "foundation/core/PassScramble.h"

#include <cstdio>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        std::printf("%s\n", nv::EncodePass(QString::fromUtf8(argv[i])).toLatin1().constData());
    return 0;
}
