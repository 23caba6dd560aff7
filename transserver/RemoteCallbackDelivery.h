// Delivery of notices to callback objects on the clients' connections (com::RemoteObject values),
// all sent at once and awaited together (com::CallBatch). A target that holds no callback object
// fails at once with DISP_E_TYPEMISMATCH.
//
// A client whose process hangs while its socket stays open costs the others one wait, not one per
// notice: once a notice to a connection has gone unanswered for the time limit, later notices to that
// connection are sent but not awaited (each fails at once with RPC_E_TIMEOUT) until the connection
// answers anything: any of those notices, whichever it skipped before, or late the one that timed
// out. The channel counts every reply it reads, also those nobody waits for, so no notice needs to be
// kept pending to see the answer and none of the answers is lost; from then on the connection's
// notices are awaited again. The connection itself is kept: a hung client is not dropped.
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
    // True while notices to the connection go unawaited; false once it has answered anything since a
    // notice to it timed out.
    bool unanswering(const std::shared_ptr<com::Channel>& channel);
    void markUnanswering(const std::shared_ptr<com::Channel>& channel);

    std::mutex m_mutex;
    // Connections whose notices go unawaited, with the count of their replies when one timed out.
    std::map<std::weak_ptr<com::Channel>, std::uint64_t, std::owner_less<>> m_unanswering;
};

} // namespace nv::trans
