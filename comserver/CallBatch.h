// Many calls sent at once and awaited together until one deadline: each add() sends its call
// straight away (a peer that reads nothing holds up no other, Channel.h (3)); wait() then collects
// every answer, running meanwhile the requests of this thread's own connections, so peers that call
// back while their answer is awaited are served (Channel.h (1)). A call unanswered at the deadline
// fails with RPC_E_TIMEOUT, one that could not be sent with its own failure; the others keep theirs.
//
//     nv::com::CallBatch batch;
//     for (const RemoteObject& client : clients)
//         batch.add(client, "OnCalled", {event, bytes});
//     std::vector<nv::com::CallResult> results = batch.wait(5000); // in add() order
#pragma once

#include "comserver/CallResult.h"
#include "comserver/RemoteObject.h"

#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <vector>

namespace nv::com {

class Channel;

class CallBatch
{
public:
    CallBatch() = default;
    ~CallBatch();
    CallBatch(const CallBatch&) = delete;
    CallBatch& operator=(const CallBatch&) = delete;

    void add(const RemoteObject& target, const QVariant& method, const QVariantList& args);
    std::size_t size() const { return m_calls.size(); }
    // timeoutMs from now (-1: as long as the connections live); one result per add(), in order.
    std::vector<CallResult> wait(int timeoutMs);

private:
    struct Pending
    {
        std::shared_ptr<Channel> channel; // empty once the outcome is known
        std::uint32_t id = 0;
        QString method;
        CallResult result;
    };
    std::vector<Pending> m_calls;
};

} // namespace nv::com
