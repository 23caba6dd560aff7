// The decoding budgets of a call and of the process; see DecodeBudget.h.
#include "foundation/data/DecodeBudget.h"

#include <algorithm>
#include <atomic>

namespace nv {

namespace {

// The room all live budgets have taken from the process together: each budget adds its steps here
// and gives them back in its destructor.
std::atomic<qint64> g_processHeld{0};
std::atomic<qint64> g_processBytes{DecodeBudget::DefaultProcessBytes};

// One decimal place of MiB for the refusal messages: 67108864 gives "64.0" and 1572864 gives
// "1.5".
QString mib(qint64 bytes)
{
    return QString::number(double(bytes) / double(1 << 20), 'f', 1);
}

} // namespace

DecodeBudget::DecodeBudget(qint64 callBytes) : m_callBytes(callBytes) {}

DecodeBudget::~DecodeBudget()
{
    // Gives back everything this budget took, whole steps included, not just what it charged.
    g_processHeld.fetch_sub(m_taken, std::memory_order_relaxed);
}

bool DecodeBudget::charge(qint64 bytes, QString* why)
{
    // This compares against the room left rather than adding m_charged + bytes, so a huge `bytes`
    // cannot overflow the sum; a refusal here leaves both counts untouched.
    if (bytes > m_callBytes - m_charged) {
        if (why)
            *why = QStringLiteral("decoding it needs more than the %1 MiB one call may decode")
                       .arg(mib(m_callBytes));
        return false;
    }
    const qint64 charged = m_charged + bytes;
    // A charge that fits in room already taken never touches the shared count.
    if (charged > m_taken) {
        // A whole step when there is room for it, else just what is needed.
        const qint64 needed = charged - m_taken;
        // With 1 MiB in steps and a 64 MiB call: the first 100-byte charge takes a whole 1 MiB.
        // With 63.5 MiB taken and 0.2 MiB needed, it takes 0.5 MiB, so the call never takes past
        // its own budget.
        const qint64 step = std::max(needed, std::min(StepBytes, m_callBytes - m_taken));
        const qint64 limit = g_processBytes.load(std::memory_order_relaxed);
        qint64 held = g_processHeld.load(std::memory_order_relaxed);
        qint64 take = 0;
        do {
            // Say the limit is 256 MiB, 255.5 MiB is held, the step is 1 MiB and 0.3 MiB is
            // needed: the step does not fit, so only the 0.3 MiB is taken.
            take = held + step <= limit ? step : held + needed <= limit ? needed : 0;
            if (take == 0) {
                if (why)
                    *why = QStringLiteral("the calls under way hold %1 MiB of the %2 MiB all calls may "
                                          "decode together; this one needs %3 MiB more")
                               .arg(mib(held), mib(limit), mib(needed));
                return false;
            }
        } while (!g_processHeld.compare_exchange_weak(held, held + take, std::memory_order_relaxed));
        m_taken += take;
    }
    // This is set only after any room is secured, so a refused charge adds nothing.
    m_charged = charged;
    return true;
}

qint64 DecodeBudget::processHeld()
{
    return g_processHeld.load(std::memory_order_relaxed);
}

qint64 DecodeBudget::processBytes()
{
    return g_processBytes.load(std::memory_order_relaxed);
}

void DecodeBudget::setProcessBytes(qint64 bytes)
{
    g_processBytes.store(bytes, std::memory_order_relaxed);
}

} // namespace nv
