// The console's program runner on the real process list (foundation/core/ProcessControl.h). The
// console's own pid is passed over by every kill: where the console's table names the console itself,
// it stops only other copies and leaves its own end to its event loop.
#pragma once

#include "console/ProgramRunner.h"

namespace nv::console {

class ProcessRunner : public ProgramRunner
{
public:
    void kill(const QString& exeName) override;
    qint64 start(const QString& exeName, const QStringList& args) override;
    bool exists(const QString& exeName) override;
    QSet<QString> running(const QStringList& exeNames) override;
    QList<qint64> copies(const QString& exeName) override;
    QList<RunningCopy> processes(const QString& exeName) override;
};

} // namespace nv::console
