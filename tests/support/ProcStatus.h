// A number field of a process's /proc/<pid>/status, for tests that watch another process's memory
// ("VmRSS:", "VmHWM:", in kB) or its threads ("Threads:"), and the sum of a field over its live
// threads ("voluntary_ctxt_switches:": how often they slept).
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace nv::test {

// The field's number; -1 when it cannot be read.
qint64 procStatusField(qint64 pid, const QByteArray& field);
// The field summed over the process's live threads (/proc/<pid>/task/*/status); -1 when none can be read.
qint64 procThreadsStatusSum(qint64 pid, const QByteArray& field);

} // namespace nv::test
