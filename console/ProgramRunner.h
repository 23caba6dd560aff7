// How the console finds, stops and starts the system's programs, as one small interface: the real
// one works on the process list (ProcessRunner), tests use a recording fake. Names are executable
// names as the console's table gives them ("NvsoftPosServer.exe"; a trailing ".exe" is ignored).
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace nv::console {

// One running process of a managed program's name, as a watchdog judges it.
struct RunningCopy
{
    qint64 pid = 0;
    QString executable;       // its program file, for log lines
    bool inOurFolder = false; // of our own user and run from the programs' folder
    qint64 ageMs = -1;        // since it started; -1 when unknown
};

class ProgramRunner
{
public:
    virtual ~ProgramRunner() = default;
    // Stops the first running copy of our own user: asked to end (SIGTERM), killed when it has not
    // ended within a bounded grace, so that it is gone when the call returns. Never the console's own
    // process.
    virtual void kill(const QString& exeName) = 0;
    // Runs AppDir + exeName with `args`; the new pid, or -1 when it could not be started.
    virtual qint64 start(const QString& exeName, const QStringList& args) = 0;
    virtual bool exists(const QString& exeName) = 0;
    // The names of `exeNames` that run, from one look at the process list.
    virtual QSet<QString> running(const QStringList& exeNames) = 0;
    // Pids of our own user's running copies, other than the console itself.
    virtual QList<qint64> copies(const QString& exeName) = 0;
    // Every running process of that name, of any user and from any folder.
    virtual QList<RunningCopy> processes(const QString& exeName) = 0;
};

} // namespace nv::console
