// How the server reaches its clients' callback objects: OnCalled(FunctonName, Params, OptionalParams,
// ReturnData, ErrorCode), invoked by name. deliver() sends the notice to every target before it waits
// for any answer, then waits for all until one deadline; each target gets its own Empty
// OptionalParams, ReturnData and ErrorCode, and what a client writes into them is ignored. The
// program delivers over the call layer (RemoteCallbackDelivery); tests put fakes here.
#pragma once

#include "comserver/CallResult.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <vector>

namespace nv::trans {

class CallbackDelivery
{
public:
    virtual ~CallbackDelivery() = default;
    // One result per target, in order. Never throws.
    virtual std::vector<com::CallResult> deliver(const std::vector<QVariant>& targets, const QString& event,
                                                 const QByteArray& bytes, int timeoutMs) = 0;
};

} // namespace nv::trans
