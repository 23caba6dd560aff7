// What the benchmarks read of a process from /proc: its context switches, so that a figure per call
// can be given for each process of a road without root tools.
#pragma once

#include <QtGlobal>

namespace nv::bench {

// Voluntary and involuntary context switches of every live thread of process `pid`.
qint64 contextSwitches(qint64 pid);

} // namespace nv::bench
