// The program runner over /proc; see ProcessRunner.h.
#include "console/ProcessRunner.h"

#include "foundation/core/ProcessControl.h"

#include <unistd.h>

namespace nv::console {

void ProcessRunner::kill(const QString& exeName)
{
    KillProcessByName(exeName, ::getpid());
}

qint64 ProcessRunner::start(const QString& exeName, const QStringList& args)
{
    return StartProgram(exeName, args);
}

bool ProcessRunner::exists(const QString& exeName)
{
    return ProcessExists(exeName);
}

QSet<QString> ProcessRunner::running(const QStringList& exeNames)
{
    return RunningPrograms(exeNames);
}

QList<qint64> ProcessRunner::copies(const QString& exeName)
{
    QList<qint64> pids;
    const pid_t self = ::getpid();
    for (const pid_t pid : FindProcesses(exeName, true))
        if (pid != self)
            pids << pid;
    return pids;
}

} // namespace nv::console
