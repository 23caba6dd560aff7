// Reading a process's context switches and processor time from /proc; see ProcStats.h.
#include "bench/support/ProcStats.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <unistd.h>

namespace nv::bench {

qint64 contextSwitches(qint64 pid)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue; // the thread ended meanwhile
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

namespace {

struct CpuTicks
{
    qint64 user = 0;
    qint64 system = 0;
};

CpuTicks cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    // The name (field 2) may hold spaces; utime and stime are fields 14 and 15.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return {};
    return {fields.at(11).toLongLong(), fields.at(12).toLongLong()};
}

qint64 microseconds(qint64 ticks)
{
    return ticks * 1000000 / ::sysconf(_SC_CLK_TCK);
}

} // namespace

qint64 cpuMicroseconds(qint64 pid)
{
    const CpuTicks ticks = cpuTicks(pid);
    return microseconds(ticks.user + ticks.system);
}

qint64 systemCpuMicroseconds(qint64 pid)
{
    return microseconds(cpuTicks(pid).system);
}

} // namespace nv::bench
