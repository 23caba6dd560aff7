// Calls sent together and awaited until one deadline; see CallBatch.h.
#include "comserver/CallBatch.h"

#include "comserver/Channel.h"

namespace nv::com {

CallBatch::~CallBatch()
{
    // Calls still open when the batch is destroyed are abandoned, so their late replies find no
    // waiter and the channel drops them.
    for (Pending& call : m_calls)
        if (call.channel)
            call.channel->abandon(call.id);
}

void CallBatch::add(const RemoteObject& target, const QVariant& method, const QVariantList& args)
{
    Pending call;
    call.method = method.toString();
    std::shared_ptr<Channel> channel = target.channel();
    // A call that cannot be sent gets its failure at once and keeps no channel. Only a successful
    // post (nonzero id) keeps one, so an empty channel always means the outcome is settled.
    if (!channel || target.isNull()) {
        call.result = CallResult::failure(
            RPC_E_DISCONNECTED,
            QStringLiteral("the object's connection is gone; %1 not called").arg(call.method));
    } else {
        call.id = channel->post(target.id(), method, args, &call.result);
        if (call.id != 0)
            call.channel = std::move(channel);
    }
    m_calls.push_back(std::move(call));
}

std::vector<CallResult> CallBatch::wait(int timeoutMs)
{
    std::size_t open = 0;
    Channel* answering = nullptr;
    for (const Pending& call : m_calls) {
        if (call.channel) {
            ++open;
            // Only the count matters beyond one call; `answering` ends as the channel of the last
            // open call and is used only when exactly one is open.
            answering = call.channel.get();
        }
    }
    // One peer to hear from: this thread reads its answer itself (Channel.h (6)). Many: their own
    // threads read them side by side.
    if (open != 1)
        answering = nullptr;
    Channel::waitUntil(
        [&] {
            for (Pending& call : m_calls) {
                // takeReply also settles a call whose connection has closed, with
                // RPC_E_DISCONNECTED. Once settled, a call's channel is dropped so it is not
                // polled again.
                if (call.channel && call.channel->takeReply(call.id, &call.result)) {
                    call.channel.reset();
                    --open;
                }
            }
            return open == 0;
        },
        timeoutMs, answering);
    std::vector<CallResult> results;
    results.reserve(m_calls.size());
    for (Pending& call : m_calls) {
        if (call.channel) {
            // Calls still unanswered at the deadline are abandoned and fail, for example "... did
            // not answer OnCalled within 5000 ms". Results follow add() order.
            call.channel->abandon(call.id);
            call.result =
                CallResult::failure(RPC_E_TIMEOUT, QStringLiteral("%1 did not answer %2 within %3 ms")
                                                       .arg(call.channel->peer(), call.method)
                                                       .arg(timeoutMs));
            call.channel.reset();
        }
        results.push_back(std::move(call.result));
    }
    // Clearing leaves the destructor nothing to abandon, and a second wait() returns an empty
    // list.
    m_calls.clear();
    return results;
}

} // namespace nv::com
