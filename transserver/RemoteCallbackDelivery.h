// Delivery of notices to callback objects on the clients' connections (com::RemoteObject values),
// all sent at once and awaited together (com::CallBatch). A target that holds no callback object
// fails at once with DISP_E_TYPEMISMATCH.
#pragma once

#include "transserver/CallbackDelivery.h"

namespace nv::trans {

class RemoteCallbackDelivery : public CallbackDelivery
{
public:
    std::vector<com::CallResult> deliver(const std::vector<QVariant>& targets, const QString& event,
                                         const QByteArray& bytes, int timeoutMs) override;
};

} // namespace nv::trans
