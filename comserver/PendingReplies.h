// The calls of one channel that await the peer's reply, with the thread waiting for each, and the
// replies that came and were not taken yet (Channel.h (2)): many calls can be sent first and awaited
// together, each reply going to its own waiter. A reply nobody waits for any more (abandoned, or late
// after its call timed out) is dropped, but counted: every reply shows the peer answers again.
//
// Guarded by the channel's lock: every method is called with it held, but nextId() and the count of
// replies, which are atomic.
#pragma once

#include "comserver/CallResult.h"
#include "comserver/ThreadWake.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace nv::com {

class PendingReplies
{
public:
    struct Pending
    {
        std::shared_ptr<ThreadWake> wake;
        bool reads = false; // the waiter reads the socket itself when nobody does (CallerReads)
    };

    // A call id of this channel, never 0.
    std::uint32_t nextId()
    {
        std::uint32_t id = m_nextId.fetch_add(1);
        if (id == 0)
            id = m_nextId.fetch_add(1);
        return id;
    }

    void addLocked(std::uint32_t id, Pending pending) { m_pending.emplace(id, std::move(pending)); }
    // Keeps the reply for its waiter and returns that waiter to wake; none when nobody waits for it.
    std::shared_ptr<ThreadWake> deliverLocked(std::uint32_t id, CallResult reply)
    {
        const auto pending = m_pending.find(id);
        if (pending == m_pending.end())
            return nullptr;
        m_replies[id] = std::move(reply);
        return pending->second.wake;
    }
    // True, with the reply, once it has come; the call is then no longer pending.
    bool takeLocked(std::uint32_t id, CallResult* result)
    {
        const auto reply = m_replies.find(id);
        if (reply == m_replies.end())
            return false;
        *result = std::move(reply->second);
        m_replies.erase(reply);
        m_pending.erase(id);
        return true;
    }
    void forgetLocked(std::uint32_t id)
    {
        m_pending.erase(id);
        m_replies.erase(id);
    }
    // The call is sent and not taken (its reply may have come).
    bool pendingLocked(std::uint32_t id) const { return m_pending.count(id) != 0; }
    // Some call still awaits its reply.
    bool awaitingLocked() const
    {
        for (const auto& [id, pending] : m_pending)
            if (m_replies.count(id) == 0)
                return true;
        return false;
    }
    // Calls visit(pending) for each call whose reply has not come, until it returns false.
    template <typename Visit> void forEachAwaitedLocked(const Visit& visit) const
    {
        for (const auto& [id, pending] : m_pending) {
            if (m_replies.count(id))
                continue;
            if (!visit(pending))
                return;
        }
    }
    // Calls visit(pending) for every call sent and not taken.
    template <typename Visit> void forEachLocked(const Visit& visit) const
    {
        for (const auto& [id, pending] : m_pending)
            visit(pending);
    }

    void countReply() { m_received.fetch_add(1); }
    std::uint64_t received() const { return m_received.load(); }

private:
    std::unordered_map<std::uint32_t, Pending> m_pending;
    std::unordered_map<std::uint32_t, CallResult> m_replies;
    std::atomic<std::uint32_t> m_nextId{1};
    std::atomic<std::uint64_t> m_received{0};
};

} // namespace nv::com
