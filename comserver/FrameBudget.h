// The bytes a process may hold in frames that have begun to arrive from untrusted peers and are not
// complete yet (NvSocket's clients, a server's clients), across all their connections. Without a
// bound, peers that each start a large frame and then trickle its rest would hold a frame limit's worth
// of memory each, as many times over as there are connections, for as long as the frame time limit
// lets them.
//
// What counts is what arrived: a frame larger than AlwaysAdmittedBytes is charged with its bytes as
// they are received (its buffer grows with them), never with the length its header announces, so a
// peer that announces large frames and sends little holds little. Smaller frames are not counted:
// they arrive in a read or two. No connection holds more than a share of the budget (its limit divided
// by ShareDivisor, a quarter): a frame longer than that is refused when its header arrives. When a
// read would take the budget above its limit, the connection holding the most is dropped to make room
// (its bytes are given back at once); only when no other holds more than the reader would is the
// reader itself dropped. So a peer that sends a frame at the pace of the network gets through while
// others hold less than it, and peers that hold the budget pay for it themselves.
//
// Threads: any connection's reader may charge and release at the same time; a connection dropped to
// make room is told through its Holder's onDropped, on the thread of the reader that needed the room,
// with no lock of the budget's held.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace nv::com {

class FrameBudget
{
public:
    static constexpr qint64 DefaultBytes = qint64(256) * 1024 * 1024;
    static constexpr qint64 AlwaysAdmittedBytes = 64 * 1024;
    static constexpr int ShareDivisor = 4;

    // What one connection holds of the budget; owned by its frame decoder. Its counts are the
    // budget's, guarded by the budget's lock.
    struct Holder
    {
        // Ends the connection when it is dropped to make room; it must not block, and must hold on to
        // nothing that may be gone by then (a weak pointer to its connection).
        std::function<void()> onDropped;
        qint64 held = 0;
        bool listed = false;
        bool dropped = false; // dropped to make room: it is charged nothing more
    };

    explicit FrameBudget(qint64 limitBytes = DefaultBytes) : m_limit(limitBytes) {}
    FrameBudget(const FrameBudget&) = delete;
    FrameBudget& operator=(const FrameBudget&) = delete;

    // The budget of the frames of every server connection in this process.
    static FrameBudget& process();

    void setLimit(qint64 bytes) { m_limit.store(bytes); }
    qint64 limit() const { return m_limit.load(); }
    // The most one connection may hold.
    qint64 share() const { return limit() / ShareDivisor; }
    // The bytes charged now.
    qint64 held() const;

    // Charges `bytes` more to `holder`, dropping the connections that hold the most (each holding more
    // than `holder` would) until the budget has room. False when `holder` cannot be charged: it was
    // dropped, now or before; then it holds nothing any more.
    bool charge(Holder& holder, qint64 bytes);
    // Gives back all `holder` holds.
    void release(Holder& holder);

private:
    void unlistLocked(Holder& holder);

    std::atomic<qint64> m_limit;
    mutable std::mutex m_mutex;
    qint64 m_held = 0;
    std::vector<Holder*> m_holders; // those holding something
};

} // namespace nv::com
