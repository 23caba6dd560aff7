// How the console finds, stops and starts the system's programs, as one small interface: the real
// one works on the process list (ProcessRunner), tests use a recording fake. Names are executable
// names as the console's table gives them ("NvsoftPosServer.exe"; a trailing ".exe" is ignored).
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace nv::console {

class ProgramRunner
{
public:
    virtual ~ProgramRunner() = default;
    // Stops the first running copy of our own user, waiting up to a second for it to end. Never the
    // console's own process.
    virtual void kill(const QString& exeName) = 0;
    // Runs AppDir + exeName with `args`; the new pid, or -1 when it could not be started.
    virtual qint64 start(const QString& exeName, const QStringList& args) = 0;
    virtual bool exists(const QString& exeName) = 0;
    // The names of `exeNames` that run, from one look at the process list.
    virtual QSet<QString> running(const QStringList& exeNames) = 0;
    // Pids of our own user's running copies, other than the console itself.
    virtual QList<qint64> copies(const QString& exeName) = 0;
};

} // namespace nv::console
