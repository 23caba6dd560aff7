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
#include <memory>
#include <mutex>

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

    // A fresh owner key for a client object.
    std::uint64_t newOwner() { return m_nextOwner.fetch_add(1); }
    // A client object went (its connection closed): its entries and rows go, and the others hear
    // "LogOutNotify" with the header each entry registered with.
    void ownerGone(std::uint64_t owner, const QString& peer);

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
    std::atomic<std::uint64_t> m_nextOwner{1};
};

} // namespace nv::trans
