// Fields of /proc/<pid>/status; see ProcStatus.h.
#include "tests/support/ProcStatus.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>

namespace nv::test {

namespace {

// Takes the first line that starts with `field` and parses the first space-separated word after
// it. For example, "VmRSS:\t  1234 kB" gives "1234" once trimmed. A word that is not a number
// gives 0; a missing file or field gives -1.
qint64 statusFileField(const QString& path, const QByteArray& field)
{
    QFile status(path);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

qint64 procStatusField(qint64 pid, const QByteArray& field)
{
    return statusFileField(QStringLiteral("/proc/%1/status").arg(pid), field);
}

qint64 procThreadsStatusSum(qint64 pid, const QByteArray& field)
{
    // The total starts at -1 and is raised to 0 by the first readable thread, so -1 means no
    // thread could be read.
    qint64 total = -1;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    // The thread folders are listed once; a thread that ends after the listing simply fails to
    // open.
    for (const QString& thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const qint64 value =
            statusFileField(tasks + QLatin1Char('/') + thread + QStringLiteral("/status"), field);
        if (value >= 0) // else the thread ended meanwhile
            total = std::max<qint64>(total, 0) + value;
    }
    return total;
}

} // namespace nv::test
