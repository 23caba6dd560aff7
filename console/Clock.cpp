// The machine's clock; see Clock.h.
#include "console/Clock.h"

#include <QThread>

namespace nv::console {
namespace {

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    void sleep(int ms) override { QThread::msleep(static_cast<unsigned long>(ms)); }
};

} // namespace

std::shared_ptr<Clock> Clock::system()
{
    // Built on the first call and kept: every later call returns the same SystemClock, shared by
    // all holders of the pointer until the program exits.
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace nv::console
