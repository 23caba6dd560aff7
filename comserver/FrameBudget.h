// The bytes a process may hold in frames that have begun to arrive from untrusted peers and are not
// complete yet (NvSocket's clients, a server's clients), across all their connections. Without a
// bound, peers that each start a large frame and then trickle its rest would hold a frame limit's worth
// of memory each, as many times over as there are connections, for as long as the frame time limit
// lets them. A frame larger than AlwaysAdmittedBytes reserves its announced length when its header
// arrives and gives it back when it is complete or its connection ends; a frame that would take the
// reservations above the limit is refused, and its connection is dropped (FrameDecoder::OverBudget).
// Smaller frames are always admitted and not counted: they arrive in a read or two.
//
// Threads: any connection's reader may reserve and release at the same time.
#pragma once

#include <QtGlobal>

#include <atomic>

namespace nv::com {

class FrameBudget
{
public:
    static constexpr qint64 DefaultBytes = qint64(256) * 1024 * 1024;
    static constexpr qint64 AlwaysAdmittedBytes = 64 * 1024;

    explicit FrameBudget(qint64 limitBytes = DefaultBytes) : m_limit(limitBytes) {}
    FrameBudget(const FrameBudget&) = delete;
    FrameBudget& operator=(const FrameBudget&) = delete;

    // The budget of the frames of every server connection in this process.
    static FrameBudget& process();

    void setLimit(qint64 bytes) { m_limit.store(bytes); }
    qint64 limit() const { return m_limit.load(); }
    // The bytes reserved now.
    qint64 held() const { return m_held.load(); }

    // Reserves `bytes` for a frame; false (nothing reserved) when that would exceed the limit.
    bool reserve(qint64 bytes);
    void release(qint64 bytes);

private:
    std::atomic<qint64> m_limit;
    std::atomic<qint64> m_held{0};
};

} // namespace nv::com
