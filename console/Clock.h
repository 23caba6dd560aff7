// The console's sense of time: the current moment and the blocking waits of its start and stop
// operations. Injected, so that a test of a two-minute delay, a daily restart or a shutdown time runs
// in milliseconds and needs no real wait.
#pragma once

#include <QDateTime>

#include <memory>

namespace nv::console {

class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Blocks the calling thread (the console's waits hold its event loop on purpose: nothing else
    // runs while a program starts).
    virtual void sleep(int ms) = 0;

    // The machine's clock and real waits.
    static std::shared_ptr<Clock> system();
};

} // namespace nv::console
