// The relay's cap on connections per client address while they are young (in their first 10 s).
// Without it one address could open idle sockets until the whole connection cap is used and every
// till is shut out; a connection that has lived past its first 10 s has passed the handshake limit
// and counts only against the overall cap. Refusals are reported at most once per address and
// window, with the number refused since the last report, so a flood cannot flood the log.
// The clock is injected so a test of the 10 s window takes no time. Thread-safe.
#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace nv::relay {

class YoungConnectionLimit
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds YoungFor{10000};

    // `perAddress` 0: no cap.
    explicit YoungConnectionLimit(int perAddress, Clock clock = {});

    struct Decision
    {
        std::optional<std::uint64_t> ticket; // set when admitted: hand it back to release()
        bool report = false;                 // refused, and this refusal should be logged
        int refusedSinceReport = 0;          // refusals of this address since its last report
        int young = 0;                       // young connections of this address
    };
    Decision admit(const QString& address);
    // The connection has ended (before or after its first 10 s).
    void release(const QString& address, std::uint64_t ticket);

    // The address part of "address:port".
    static QString addressOf(const QString& peerText);

private:
    struct Entry
    {
        std::uint64_t ticket;
        std::chrono::steady_clock::time_point since;
    };
    struct PerAddress
    {
        QList<Entry> young;
        std::optional<std::chrono::steady_clock::time_point> lastReport;
        int refusedSinceReport = 0;
    };
    void prune(PerAddress& entry, std::chrono::steady_clock::time_point now);

    int m_perAddress;
    Clock m_clock;
    std::mutex m_mutex;
    QHash<QString, PerAddress> m_addresses;
    std::uint64_t m_nextTicket = 1;
};

} // namespace nv::relay
