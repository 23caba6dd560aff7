// A data exchange server program started for a test as the console starts it: the build's program
// copied into a programs' folder the test prepared (Sys.ini, Data/), given the start switch, and
// ready once its pooler is served (Registry.ini names the pooler's endpoint).
#pragma once

#include "comserver/IniRegistryStore.h"
#include "dataserver/ServerBuild.h"
#include "foundation/core/StartSwitch.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/TempAppDir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace nv::test {

// Whether `build`'s pooler is served from `dir` (its endpoint written to Registry.ini).
inline bool PoolerServed(const TempAppDir& dir, const dataserver::ServerBuild& build)
{
    com::IniRegistryStore registry(dir.file(QStringLiteral("Registry.ini")));
    return !registry.value(QStringLiteral("CLSID\\") + build.poolerClsid, QStringLiteral("Endpoint"))
                .isEmpty();
}

// Copies `build`'s program into `dir` and starts it with the start switch and `extra`; false, with a
// test failure naming the program, when it did not start or its pooler was not served within 10 s.
inline bool StartDataServer(ProgramProcess& process, const TempAppDir& dir,
                            const dataserver::ServerBuild& build, const QStringList& extra = {})
{
    BuildStartSwitch();
    const QString program = QFile::exists(dir.file(build.executable)) ? dir.file(build.executable)
                                                                      : dir.copyProgram(build.executable);
    if (!process.start(program, QStringList{QStringLiteral("/") + StartSwitch()} + extra, dir.path()))
        return false;
    if (!WaitUntil([&] { return PoolerServed(dir, build); })) {
        ADD_FAILURE() << build.executable.toStdString()
                      << " is not serving: " << process.process().readAllStandardError().toStdString();
        return false;
    }
    return true;
}

} // namespace nv::test
