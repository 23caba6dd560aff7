// What the benchmarks read of a process from /proc: its context switches and the processor time it
// used, so that figures per call can be given for each process of a road without root tools.
#pragma once

#include <QtGlobal>

namespace nv::bench {

// Voluntary and involuntary context switches of every live thread of process `pid`.
qint64 contextSwitches(qint64 pid);
// Processor time (user and system, every thread) process `pid` has used, in microseconds; counted by
// the system in clock ticks (10 ms), so take it over a window of seconds.
qint64 cpuMicroseconds(qint64 pid);
// The part of it spent in the kernel for the process (system time), counted the same way.
qint64 systemCpuMicroseconds(qint64 pid);

} // namespace nv::bench
