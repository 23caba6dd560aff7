// What every client object of the communication server shares: the online-user registry, the way to
// the clients' callbacks, the raw printer and the status form's list. One per process; the class
// factory hands it to each object it makes.
//
// Logging: a line on stderr for each login, logout, dropped client and refusal; failed deliveries,
// refusals and print failures also go to the operation log ("Log/Oper_Log.txt"). Message bodies and
// passwords are never logged.
#pragma once

#include "comserver/ClassFactory.h"
#include "transserver/CallbackDelivery.h"
#include "transserver/OnlineView.h"
#include "transserver/RawPrinter.h"
#include "transserver/TConnections.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace nv::com {
class Channel;
}

namespace nv::trans {

class TransServer : public std::enable_shared_from_this<TransServer>
{
public:
    TransServer(std::shared_ptr<CallbackDelivery> delivery, std::shared_ptr<RawPrinter> printer,
                int callbackTimeoutMs);

    TConnections& OnlineRegistry() { return m_registry; }
    RawPrinter& printer() { return *m_printer; }

    // The status form's list; nullptr detaches it.
    void setView(OnlineView* view);
    void addRow(const TOnlineRow& row);
    void removeRow(const QByteArray& user);

    // A fresh key for a client object. Keys of objects and of connections never collide.
    std::uint64_t newKey() { return m_nextKey.fetch_add(1); }
    // The owner key of a connection: the same for every client object on it, for as long as it lives.
    std::uint64_t connectionKey(const std::shared_ptr<com::Channel>& channel);
    // A client object went (released, or its connection closed): the entries it registered and their
    // rows go, and the others hear "LogOutNotify" with the header each entry registered with.
    void registrarGone(std::uint64_t registrar, const QString& peer);

    // Logs a line to stderr; with `operLog` also to the operation log.
    void log(const QString& line, bool operLog = false);
    // Logs the failed deliveries of a notice round.
    void logFailures(const std::vector<TConnections::Delivery>& deliveries, const QString& event);

    // The class (multi-instance, neutral), registered with the application-server rows and the socket
    // and web transports.
    std::shared_ptr<com::ClassFactory> makeFactory();

private:
    std::shared_ptr<CallbackDelivery> m_delivery;
    std::shared_ptr<RawPrinter> m_printer;
    TConnections m_registry;
    std::mutex m_viewMutex;
    OnlineView* m_view = nullptr;
    std::atomic<std::uint64_t> m_nextKey{1};
    std::mutex m_keysMutex;
    std::map<std::weak_ptr<com::Channel>, std::uint64_t, std::owner_less<>> m_connectionKeys;
};

} // namespace nv::trans
