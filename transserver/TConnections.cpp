// The online-user registry; see TConnections.h.
#include "transserver/TConnections.h"

#include <algorithm>

namespace nv::trans {

TConnections::TConnections(CallbackDelivery& delivery, int callbackTimeoutMs)
    : m_delivery(delivery), m_timeoutMs(callbackTimeoutMs)
{
}

TConnections::AddResult TConnections::Add(const TConnection& entry)
{
    // Every method takes m_mutex and hands out copies, so no caller keeps a reference into m_list.
    std::lock_guard lock(m_mutex);
    int owned = 0;
    for (const TConnection& c : m_list) {
        // A user held by another connection is refused. The same connection may add the same user
        // again, which gives a second entry.
        if (c.User == entry.User && c.owner != entry.owner)
            return AddResult::OnlineElsewhere;
        if (c.owner == entry.owner)
            ++owned;
    }
    // The count is checked before adding, so once a connection has MaxEntriesPerOwner entries it
    // is refused even for a new user.
    if (owned >= MaxEntriesPerOwner)
        return AddResult::OwnerFull;
    m_list.push_back(entry);
    // Heartbeat always starts at "0", whatever the caller passed in.
    m_list.back().Heartbeat = "0";
    return AddResult::Added;
}

std::optional<TConnection> TConnections::Find(const QByteArray& user) const
{
    std::lock_guard lock(m_mutex);
    // Returns the first match in insertion order.
    for (const TConnection& c : m_list)
        if (c.User == user)
            return c;
    return std::nullopt;
}

bool TConnections::Remove(const QByteArray& user, std::uint64_t owner)
{
    std::lock_guard lock(m_mutex);
    // Only the entry of that user owned by that connection can be removed, and only the first one
    // if there are duplicates.
    auto it = std::find_if(m_list.begin(), m_list.end(),
                           [&](const TConnection& c) { return c.User == user && c.owner == owner; });
    if (it == m_list.end())
        return false;
    m_list.erase(it);
    return true;
}

std::vector<TConnection> TConnections::removeRegistrar(std::uint64_t registrar)
{
    std::vector<TConnection> removed;
    std::lock_guard lock(m_mutex);
    // erase returns the next iterator, which keeps the loop valid. Removed entries come back in
    // list order.
    for (auto it = m_list.begin(); it != m_list.end();) {
        if (it->registrar == registrar) {
            removed.push_back(std::move(*it));
            it = m_list.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

bool TConnections::markHeartbeat(const QByteArray& user, std::uint64_t owner)
{
    std::lock_guard lock(m_mutex);
    for (TConnection& c : m_list) {
        // Only the owning connection can refresh the entry, and only its first match is refreshed.
        if (c.User == user && c.owner == owner) {
            c.Heartbeat = "0";
            return true;
        }
    }
    return false;
}

std::optional<std::uint64_t> TConnections::ownerOf(const QByteArray& user) const
{
    std::lock_guard lock(m_mutex);
    for (const TConnection& c : m_list)
        if (c.User == user)
            return c.owner;
    return std::nullopt;
}

std::vector<TConnection> TConnections::Entries() const
{
    std::lock_guard lock(m_mutex);
    return m_list;
}

int TConnections::Count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_list.size());
}

void TConnections::Clear()
{
    std::vector<TConnection> gone;
    {
        std::lock_guard lock(m_mutex);
        // The entries are moved out under the lock, and `gone` is destroyed after the lock is
        // released, so their CallbackObject values are released without holding m_mutex.
        gone.swap(m_list);
    }
    // The callback handles go here, outside the lock.
}

bool TConnections::stillListed(const TConnection& entry) const
{
    std::lock_guard lock(m_mutex);
    // Compares only owner and user, so an entry removed and re-added by the same connection still
    // counts as listed.
    return std::any_of(m_list.begin(), m_list.end(),
                       [&](const TConnection& c) { return c.owner == entry.owner && c.User == entry.User; });
}

com::CallResult TConnections::NotifyClient(const TConnection& entry, const QString& event,
                                           const QByteArray& bytes)
{
    // Called without the lock. It can block for up to m_timeoutMs.
    std::vector<com::CallResult> results =
        m_delivery.deliver({entry.CallbackObject}, event, bytes, m_timeoutMs);
    // A delivery that returns no results still gives the caller a failure rather than nothing.
    return results.empty() ? com::CallResult::failure(com::E_UNEXPECTED, QStringLiteral("nothing delivered"))
                           : std::move(results.front());
}

std::vector<TConnections::Delivery> TConnections::NotifyOthers(const QByteArray& callerUser,
                                                               const QString& event, const QByteArray& bytes)
{
    std::vector<TConnection> recipients;
    {
        // A snapshot is taken under the lock, so the lock is not held while the delivery waits.
        std::lock_guard lock(m_mutex);
        for (const TConnection& c : m_list)
            if (c.User != callerUser)
                recipients.push_back(c);
    }
    std::vector<Delivery> deliveries;
    std::vector<QVariant> targets;
    for (TConnection& c : recipients) {
        // One that left since the copy was taken (a callback of this round removed it) is skipped.
        if (!stillListed(c))
            continue;
        targets.push_back(c.CallbackObject);
        deliveries.push_back({std::move(c), {}});
    }
    if (targets.empty())
        return deliveries;
    // One deliver call for all recipients, so they share a single wait.
    std::vector<com::CallResult> results = m_delivery.deliver(targets, event, bytes, m_timeoutMs);
    // Results are matched to entries by position. If there are fewer results than entries, the
    // remaining entries keep an empty result.
    for (std::size_t i = 0; i < deliveries.size() && i < results.size(); ++i)
        deliveries[i].result = std::move(results[i]);
    return deliveries;
}

} // namespace nv::trans
