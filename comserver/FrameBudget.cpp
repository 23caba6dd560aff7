// The budget of unfinished frames; see FrameBudget.h.
#include "comserver/FrameBudget.h"

namespace nv::com {

FrameBudget& FrameBudget::process()
{
    // Never destroyed: connections that end while the process exits still give their room back.
    static FrameBudget* budget = new FrameBudget();
    return *budget;
}

bool FrameBudget::reserve(qint64 bytes)
{
    qint64 held = m_held.load();
    do {
        if (held + bytes > m_limit.load())
            return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes));
    return true;
}

void FrameBudget::release(qint64 bytes)
{
    m_held.fetch_sub(bytes);
}

} // namespace nv::com
