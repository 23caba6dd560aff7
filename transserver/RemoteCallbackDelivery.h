// Delivery of notices to callback objects on the clients' connections (com::RemoteObject values),
// all sent at once and awaited together (com::CallBatch). A target that holds no callback object
// fails at once with DISP_E_TYPEMISMATCH.
//
// A client whose process hangs while its socket stays open costs the others one wait, not one per
// notice: once a notice to a connection has gone unanswered for the time limit, later notices to that
// connection are sent but not awaited (each fails at once with RPC_E_TIMEOUT) until the connection
// answers one of them; from then on its notices are awaited again. To see that answer, the first
// notice sent without waiting stays pending on the connection (its probe) and the others are
// abandoned, so a connection that never answers again holds one pending call however many notices it
// is sent. The connection itself is kept: a hung client is not dropped.
#pragma once

#include "transserver/CallbackDelivery.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace nv::com {
class Channel;
}

namespace nv::trans {

class RemoteCallbackDelivery : public CallbackDelivery
{
public:
    std::vector<com::CallResult> deliver(const std::vector<QVariant>& targets, const QString& event,
                                         const QByteArray& bytes, int timeoutMs) override;

private:
    // True while notices to the connection go unawaited; false once its probe has been answered.
    bool unanswering(const std::shared_ptr<com::Channel>& channel);
    void markUnanswering(const std::shared_ptr<com::Channel>& channel);
    // Makes the call the connection's probe when it has none yet; false when it is not kept.
    bool keepAsProbe(const std::shared_ptr<com::Channel>& channel, std::uint32_t call);

    std::mutex m_mutex;
    // Connections whose notices go unawaited, with their probe's call id (0: none sent yet).
    std::map<std::weak_ptr<com::Channel>, std::uint32_t, std::owner_less<>> m_unanswering;
};

} // namespace nv::trans
