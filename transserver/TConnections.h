// The online-user registry (OnlineRegistry): one list of online clients shared by every client
// object of the process, in the order they registered; the same user may stand in it twice.
//
// Threads. Calls of different clients run on their own connection threads. One mutex guards the
// list; it is held only to read or change it, never while a client is called back, so a callback
// that calls into the server (even the same registry) cannot deadlock.
//
// Broadcasts (NotifyOthers) work on a copy of the recipients taken when they begin: an entry added
// meanwhile gets nothing from that round, and one whose owner left before its notice went out is
// skipped; nobody else is skipped. Every notice is sent before any answer is awaited, then all are
// awaited until one deadline (the callback time limit); the delivery awaits no connection that let an
// earlier notice time out (RemoteCallbackDelivery.h). A failed delivery stops nothing: it is returned
// (and the caller logs it).
#pragma once

#include "transserver/CallbackDelivery.h"
#include "transserver/TConnection.h"

#include <mutex>
#include <optional>
#include <vector>

namespace nv::trans {

class TConnections
{
public:
    struct Delivery
    {
        TConnection entry;
        com::CallResult result;
    };

    static constexpr int MaxEntriesPerOwner = 64;

    enum class AddResult
    {
        Added,
        OnlineElsewhere, // the user has an entry of another owner: nothing added
        OwnerFull        // the owner has MaxEntriesPerOwner entries already: nothing added
    };

    explicit TConnections(CallbackDelivery& delivery, int callbackTimeoutMs = 5000);

    // Appends the entry unless its user is online through another owner or its owner is full. The
    // check and the append are one step: of many owners adding the same user at once, one gets in.
    AddResult Add(const TConnection& entry);
    // The first entry of the user (byte for byte), if any.
    std::optional<TConnection> Find(const QByteArray& user) const;
    // Removes the first entry of the user registered through `owner`; false when there is none.
    bool Remove(const QByteArray& user, std::uint64_t owner);
    // Removes every entry the client object `registrar` registered and returns them in list order.
    std::vector<TConnection> removeRegistrar(std::uint64_t registrar);
    // Sets the heartbeat mark of the owner's first entry of the user; false when there is none.
    bool markHeartbeat(const QByteArray& user, std::uint64_t owner);
    // The owner of the user's first entry, if the user is online.
    std::optional<std::uint64_t> ownerOf(const QByteArray& user) const;
    std::vector<TConnection> Entries() const;
    int Count() const;
    // Frees every entry (and so lets go of every callback object).
    void Clear();

    // One notice to one entry.
    com::CallResult NotifyClient(const TConnection& entry, const QString& event, const QByteArray& bytes);
    // The notice to every entry whose user differs from callerUser, in list order (see above).
    std::vector<Delivery> NotifyOthers(const QByteArray& callerUser, const QString& event,
                                       const QByteArray& bytes);

    int callbackTimeoutMs() const { return m_timeoutMs; }
    void setCallbackTimeoutMs(int ms) { m_timeoutMs = ms; }

private:
    bool stillListed(const TConnection& entry) const;

    CallbackDelivery& m_delivery;
    int m_timeoutMs;
    mutable std::mutex m_mutex;
    std::vector<TConnection> m_list;
};

} // namespace nv::trans
