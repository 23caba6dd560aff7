// Fields of /proc/<pid>/status; see ProcStatus.h.
#include "tests/support/ProcStatus.h"

#include <QFile>
#include <QString>

namespace nv::test {

qint64 procStatusField(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace nv::test
