// The per-address cap on young connections; see YoungConnectionLimit.h.
#include "socketserver/YoungConnectionLimit.h"

namespace nv::relay {

YoungConnectionLimit::YoungConnectionLimit(int perAddress, Clock clock)
    : m_perAddress(perAddress), m_clock(std::move(clock))
{
    // An empty clock is replaced by steady_clock::now.
    if (!m_clock)
        m_clock = [] { return std::chrono::steady_clock::now(); };
}

void YoungConnectionLimit::prune(PerAddress& entry, std::chrono::steady_clock::time_point now)
{
    // ">=" prunes an entry that is exactly YoungFor old.
    entry.young.removeIf([&](const Entry& e) { return now - e.since >= YoungFor; });
}

YoungConnectionLimit::Decision YoungConnectionLimit::admit(const QString& address)
{
    Decision decision;
    // With no cap, every admit gets ticket 0 and nothing is stored; release() returns early in the
    // same case.
    if (m_perAddress <= 0) {
        decision.ticket = 0;
        return decision;
    }
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    PerAddress& entry = m_addresses[address];
    prune(entry, now);
    decision.young = int(entry.young.size());
    // Example: with perAddress 64, once 64 young entries remain after pruning, the next connection
    // is refused.
    if (entry.young.size() < m_perAddress) {
        const std::uint64_t ticket = m_nextTicket++;
        entry.young.append(Entry{ticket, now});
        decision.ticket = ticket;
        return decision;
    }
    ++entry.refusedSinceReport;
    // The first refusal is reported, then at most one per YoungFor. Refusals at 0 s, 3 s, 8 s and
    // 12 s give a report of 1 at 0 s and a report of 3 at 12 s.
    if (!entry.lastReport || now - *entry.lastReport >= YoungFor) {
        decision.report = true;
        decision.refusedSinceReport = entry.refusedSinceReport;
        entry.refusedSinceReport = 0;
        entry.lastReport = now;
    }
    return decision;
}

void YoungConnectionLimit::release(const QString& address, std::uint64_t ticket)
{
    if (m_perAddress <= 0)
        return;
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    const auto it = m_addresses.find(address);
    if (it == m_addresses.end())
        return;
    it->young.removeIf([&](const Entry& e) { return e.ticket == ticket; });
    prune(*it, now);
    // An address with nothing young and nothing to report is forgotten, so the table stays small.
    if (it->young.isEmpty() && it->refusedSinceReport == 0 &&
        (!it->lastReport || now - *it->lastReport >= YoungFor))
        m_addresses.erase(it);
}

QString YoungConnectionLimit::addressOf(const QString& peerText)
{
    const qsizetype colon = peerText.lastIndexOf(QLatin1Char(':'));
    // The text is split at the last colon, so colons within the address part stay; text without a
    // colon is returned whole.
    return colon < 0 ? peerText : peerText.left(colon);
}

} // namespace nv::relay
