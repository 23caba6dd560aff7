// The console's program runner on the real process list (foundation/core/ProcessControl.h). The
// console's own pid is passed over by every kill: where the console's table names the console itself,
// it stops only other copies and leaves its own end to its event loop. A program is stopped with
// SIGTERM, so it ends as its quit item would end it; one that is still there after the grace is
// killed with SIGKILL, and that is an operation-log line naming it.
#pragma once

#include "console/ProgramRunner.h"
#include "foundation/core/ProcessControl.h"

namespace nv::console {

class ProcessRunner : public ProgramRunner
{
public:
    explicit ProcessRunner(int stopGraceMs = StopGraceMs) : m_stopGraceMs(stopGraceMs) {}

    void kill(const QString& exeName) override;
    qint64 start(const QString& exeName, const QStringList& args) override;
    bool exists(const QString& exeName) override;
    QSet<QString> running(const QStringList& exeNames) override;
    QList<qint64> copies(const QString& exeName) override;
    QList<RunningCopy> processes(const QString& exeName) override;

private:
    int m_stopGraceMs;
};

} // namespace nv::console
