// Finding, stopping and starting the system's programs by executable name. Names are compared
// ignoring the letter case of a to z and a trailing ".exe" on either side, since Linux programs carry
// no extension while callers and settings still name "NvsoftDataServer.exe". A process's name is the
// base name of its executable (from /proc/PID/exe; argv[0] when that cannot be read), never the
// kernel's short name, which is cut at 15 characters. A process that has ended but not been reaped
// (a zombie) does not count as running.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace nv {

// True when the two executable names mean the same program (see above).
bool exeNamesMatch(const QString& a, const QString& b);
// True when a running process matches `exeName`.
bool ProcessExists(const QString& exeName);
// How long a program is given to end by itself after SIGTERM before it is killed with SIGKILL. A
// server that gets SIGTERM stops serving and takes its "Endpoint" and hand-off socket out of the
// registry; SIGKILL leaves them behind for the next start to find.
inline constexpr int StopGraceMs = 5000;

// How a stop by name ended.
struct StopResult
{
    enum Outcome
    {
        NothingToStop, // no process of that name (of our own user, other than `except`) ran
        Ended,         // it ended within the grace after SIGTERM
        Killed,        // it was still there after the grace and was killed with SIGKILL
        Survived,      // not even SIGKILL ended it within a second (a process stuck in the kernel)
    };
    Outcome outcome = NothingToStop;
    pid_t pid = 0;
};

// Stops the first running process of our own user that matches `exeName`: SIGTERM, up to `graceMs`
// for it to end, then SIGKILL and up to a second more, so that a copy started right afterwards does
// not meet the old one. Processes of other users are never touched. A process whose pid is `except`
// (when not 0) is passed over, so a program never stops itself.
StopResult StopProcessByName(const QString& exeName, pid_t except = 0, int graceMs = StopGraceMs);
// StopProcessByName with the usual grace; a process that had to be killed with SIGKILL is logged.
// Nothing is reported when there is nothing to stop.
void KillProcessByName(const QString& exeName, pid_t except = 0);
// Pids of the running processes that match, in /proc order (any user; only our own user's when
// `ownOnly`).
QList<pid_t> findProcesses(const QString& exeName, bool ownOnly = false);
// The names of `exeNames` that have a running process, from one pass over the process list (a status
// display asks for several programs at once).
QSet<QString> runningPrograms(const QStringList& exeNames);

// What a watchdog needs to judge one running process: where its program file lies (the full path, or
// argv[0] when the executable cannot be read, as for another user's process), whether it is of our
// own user, and how long ago it started (-1 when that cannot be read).
struct ProcessDetails
{
    pid_t pid = 0;
    QString executable;
    bool ownUser = false;
    qint64 ageMs = -1;
};
// Every running process that matches `exeName`, of any user, in /proc order.
QList<ProcessDetails> processDetails(const QString& exeName);

// Starts AppDir + `exeName` (a trailing ".exe" is dropped when only the plain name exists) with the
// given arguments, detached, in AppDir, without a shell. Returns the new process's pid, or -1 when it
// could not be started (reported on stderr). A name holding a folder separator is refused: only
// programs of the programs' folder are started.
qint64 launchProgram(const QString& exeName, const QStringList& args = {});
// launchProgram with the start switch as the one argument: "/" + StartSwitch().
qint64 launchProgramWithSwitch(const QString& exeName);

} // namespace nv
