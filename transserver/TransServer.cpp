// State shared by the communication server's client objects; see TransServer.h.
#include "transserver/TransServer.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/OperLog.h"
#include "transserver/TNvsoftTransRdm.h"
#include "transserver/TransIdentity.h"
#include "transserver/TransServerLog.h"

#include <set>

namespace nv::trans {

// m_registry gets *m_delivery. This works because m_delivery is declared before m_registry and so
// is moved in first.
TransServer::TransServer(std::shared_ptr<CallbackDelivery> delivery, std::shared_ptr<RawPrinter> printer,
                         int callbackTimeoutMs)
    : m_delivery(std::move(delivery)), m_printer(std::move(printer)),
      m_registry(*m_delivery, callbackTimeoutMs)
{
}

void TransServer::setView(OnlineView* view)
{
    // addRow and removeRow call the view while holding this mutex, so setView(nullptr) waits for a
    // call in progress to finish.
    std::lock_guard lock(m_viewMutex);
    m_view = view;
}

void TransServer::addRow(const TOnlineRow& row)
{
    std::lock_guard lock(m_viewMutex);
    if (m_view)
        m_view->AddOnlineUser(row);
}

void TransServer::removeRow(const QByteArray& user)
{
    std::lock_guard lock(m_viewMutex);
    if (m_view)
        m_view->RemoveOnlineUser(user);
}

std::uint64_t TransServer::connectionKey(const std::shared_ptr<com::Channel>& channel)
{
    // The weak_ptr keys, ordered by owner_less, keep a channel's key for as long as it lives
    // without keeping the channel alive.
    std::lock_guard lock(m_keysMutex);
    if (auto known = m_connectionKeys.find(channel); known != m_connectionKeys.end())
        return known->second;
    // Connections gone since are forgotten here, so the map holds only the living ones.
    std::erase_if(m_connectionKeys, [](const auto& key) { return key.first.expired(); });
    const std::uint64_t key = newKey();
    m_connectionKeys.emplace(channel, key);
    return key;
}

void TransServer::registrarGone(std::uint64_t registrar, const QString& peer)
{
    const std::vector<TConnection> removed = m_registry.removeRegistrar(registrar);
    if (removed.empty())
        return;
    // Rows go for every removed entry, then each distinct user is announced once, with the header
    // of its first removed entry. Example: removed A, A, B gives three removeRow calls and two
    // LogOutNotify rounds.
    std::set<QByteArray> announced;
    for (const TConnection& entry : removed)
        removeRow(entry.User);
    for (const TConnection& entry : removed) {
        if (!announced.insert(entry.User).second)
            continue;
        log(QStringLiteral("dropped %1 (%2): its connection closed without logout")
                .arg(DecodeAnsi(entry.User), peer.isEmpty() ? QStringLiteral("in process") : peer));
        logFailures(m_registry.NotifyOthers(entry.User, QStringLiteral("LogOutNotify"), entry.header),
                    QStringLiteral("LogOutNotify"));
    }
}

void TransServer::log(const QString& line, bool operLog)
{
    qCInfo(lcTransServer).noquote().nospace() << kProgram << ": " << line;
    if (operLog)
        WriteOperLog(QStringLiteral("Log\\"), kProgram + QStringLiteral(": ") + line);
}

void TransServer::logFailures(const std::vector<TConnections::Delivery>& deliveries, const QString& event)
{
    for (const auto& d : deliveries) {
        // Only failed deliveries are logged, each on its own line and in the operation log.
        if (d.result.succeeded())
            continue;
        log(QStringLiteral("%1 to %2 (%3) failed: %4 %5")
                .arg(event, DecodeAnsi(d.entry.User), DecodeAnsi(d.entry.IP),
                     com::hResultText(d.result.hresult), d.result.error.description),
            true);
    }
}

std::shared_ptr<com::ClassFactory> TransServer::makeFactory()
{
    com::ClassInfo info;
    info.clsid = kClsid;
    info.className = kClassName;
    info.description = kClassDescription;
    info.instancing = com::Instancing::MultiInstance;
    info.threading = com::ThreadingModel::Neutral;
    info.applicationServer = true;
    info.socketTransport = true;
    info.webTransport = true;
    // The creator holds a weak pointer, so the factory does not keep the server alive. Once the
    // server is gone, creating an object throws CO_E_SERVER_EXEC_FAILURE.
    std::weak_ptr<TransServer> weak = weak_from_this();
    info.create = [weak]() -> std::shared_ptr<com::DispatchObject> {
        auto server = weak.lock();
        if (!server)
            throw com::ComError(com::CO_E_SERVER_EXEC_FAILURE, QStringLiteral("the server is stopping"));
        return std::make_shared<TNvsoftTransRdm>(server);
    };
    return std::make_shared<com::ClassFactory>(info);
}

} // namespace nv::trans
