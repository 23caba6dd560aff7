// The program runner over /proc; see ProcessRunner.h.
#include "console/ProcessRunner.h"

#include "console/ConsoleLog.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/ProcessControl.h"

#include <QFileInfo>

#include <unistd.h>

namespace nv::console {

void ProcessRunner::kill(const QString& exeName)
{
    const StopResult stop = StopProcessByName(exeName, ::getpid(), m_stopGraceMs);
    if (stop.outcome == StopResult::Killed)
        logOper(QStringLiteral("%1 (pid %2) did not end within %3 ms of SIGTERM; killed with SIGKILL")
                    .arg(exeName)
                    .arg(stop.pid)
                    .arg(m_stopGraceMs));
    else if (stop.outcome == StopResult::Survived)
        logOper(QStringLiteral("%1 (pid %2) did not end within %3 ms of SIGTERM nor after SIGKILL")
                    .arg(exeName)
                    .arg(stop.pid)
                    .arg(m_stopGraceMs));
}

qint64 ProcessRunner::start(const QString& exeName, const QStringList& args)
{
    // A program that is not there (not built yet) is reported once by the console, not at every try.
    const QString plain =
        exeName.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) ? exeName.chopped(4) : exeName;
    if (!QFileInfo(appFile(exeName)).isFile() && !QFileInfo(appFile(plain)).isFile())
        return -1;
    return launchProgram(exeName, args);
}

bool ProcessRunner::exists(const QString& exeName)
{
    return ProcessExists(exeName);
}

QSet<QString> ProcessRunner::running(const QStringList& exeNames)
{
    return runningPrograms(exeNames);
}

QList<qint64> ProcessRunner::copies(const QString& exeName)
{
    QList<qint64> pids;
    const pid_t self = ::getpid();
    for (const pid_t pid : findProcesses(exeName, true))
        if (pid != self)
            pids << pid;
    return pids;
}

QList<RunningCopy> ProcessRunner::processes(const QString& exeName)
{
    // A program of this folder is judged by where its file lies, whatever path it was started by.
    const QString folder = QFileInfo(AppDir()).canonicalFilePath();
    QList<RunningCopy> found;
    for (const ProcessDetails& process : processDetails(exeName)) {
        const bool inFolder =
            !folder.isEmpty() &&
            QFileInfo(QFileInfo(process.executable).absolutePath()).canonicalFilePath() == folder;
        found << RunningCopy{process.pid, process.executable, process.ownUser && inFolder, process.ageMs};
    }
    return found;
}

} // namespace nv::console
