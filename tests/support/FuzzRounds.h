// How many rounds a fuzz or mutation loop runs. In the suite it is a fixed number for each loop, with
// the loop's fixed seed, so a failure repeats exactly on any machine however loaded.
// NVSOFT_FUZZ_FACTOR multiplies it for longer runs of the same sequence: the `fuzz-long` build target
// runs the loops that way.
#pragma once

#include <QtGlobal>

namespace nv::test {

inline int FuzzRounds(int suiteRounds)
{
    bool ok = false;
    const int factor = qEnvironmentVariableIntValue("NVSOFT_FUZZ_FACTOR", &ok);
    return ok && factor > 1 ? suiteRounds * factor : suiteRounds;
}

} // namespace nv::test
