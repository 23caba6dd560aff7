// The budget of unfinished frames; see FrameBudget.h.
#include "comserver/FrameBudget.h"

#include <algorithm>

namespace nv::com {

FrameBudget& FrameBudget::process()
{
    // Never destroyed: connections that end while the process exits still give their room back.
    static FrameBudget* budget = new FrameBudget();
    return *budget;
}

qint64 FrameBudget::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

void FrameBudget::unlistLocked(Holder& holder)
{
    m_held -= holder.held;
    holder.held = 0;
    if (holder.listed) {
        std::erase(m_holders, &holder);
        holder.listed = false;
    }
}

bool FrameBudget::charge(Holder& holder, qint64 bytes)
{
    std::vector<std::function<void()>> dropped;
    bool charged = true;
    {
        std::lock_guard lock(m_mutex);
        if (holder.dropped)
            return false;
        while (m_held + bytes > limit()) {
            // Ties go against the reader: a connection that holds as much as it would is not dropped
            // for it.
            Holder* most = nullptr;
            for (Holder* other : m_holders)
                if (other != &holder && other->held > holder.held + bytes &&
                    (!most || other->held > most->held))
                    most = other;
            if (!most) {
                charged = false;
                break;
            }
            most->dropped = true;
            unlistLocked(*most);
            if (most->onDropped)
                dropped.push_back(most->onDropped);
        }
        if (charged) {
            holder.held += bytes;
            m_held += bytes;
            if (!holder.listed) {
                m_holders.push_back(&holder);
                holder.listed = true;
            }
        } else {
            holder.dropped = true;
            unlistLocked(holder);
        }
    }
    for (const auto& drop : dropped)
        drop();
    return charged;
}

void FrameBudget::release(Holder& holder)
{
    std::lock_guard lock(m_mutex);
    unlistLocked(holder);
}

} // namespace nv::com
