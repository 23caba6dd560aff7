// A number field of a process's /proc/<pid>/status, for tests that watch another process's memory
// ("VmRSS:", "VmHWM:", in kB) or its threads ("Threads:").
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace nv::test {

// The field's number; -1 when it cannot be read.
qint64 procStatusField(qint64 pid, const QByteArray& field);

} // namespace nv::test
