// Notices over the call layer; see RemoteCallbackDelivery.h.
#include "transserver/RemoteCallbackDelivery.h"

#include "comserver/CallBatch.h"
#include "comserver/Channel.h"
#include "comserver/RemoteObject.h"

namespace nv::trans {

std::vector<com::CallResult> RemoteCallbackDelivery::deliver(const std::vector<QVariant>& targets,
                                                             const QString& event, const QByteArray& bytes,
                                                             int timeoutMs)
{
    const QString method = QStringLiteral("OnCalled");
    std::vector<com::CallResult> results(targets.size());
    struct Sent
    {
        std::size_t target; // its position in `targets`
        std::shared_ptr<com::Channel> channel;
    };
    std::vector<Sent> sent; // the batch's calls, in its order
    com::CallBatch batch;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].typeId() != qMetaTypeId<com::RemoteObject>()) {
            results[i] = com::CallResult::failure(com::DISP_E_TYPEMISMATCH,
                                                  QStringLiteral("the client gave no callback object"));
            continue;
        }
        const auto target = targets[i].value<com::RemoteObject>();
        // Fresh Empty by-reference values for every client: nobody sees what another wrote.
        const QVariantList args{event, bytes, QVariant(), QVariant(), QVariant()};
        std::shared_ptr<com::Channel> channel = target.channel();
        if (channel && unanswering(channel)) {
            com::CallResult failure;
            const std::uint32_t call = channel->post(target.id(), method, args, &failure);
            if (call == 0) {
                results[i] = std::move(failure);
                continue;
            }
            // Its answer is not waited for, but still counted when it comes (unanswering()).
            channel->abandon(call);
            results[i] = com::CallResult::failure(
                com::RPC_E_TIMEOUT,
                QStringLiteral("%1 has not answered since a notice to it timed out; %2 sent, not awaited")
                    .arg(channel->peer(), method));
            continue;
        }
        batch.add(target, method, args);
        sent.push_back({i, std::move(channel)});
    }
    std::vector<com::CallResult> answers = batch.wait(timeoutMs);
    for (std::size_t k = 0; k < sent.size(); ++k) {
        if (answers[k].hresult == com::RPC_E_TIMEOUT && sent[k].channel)
            markUnanswering(sent[k].channel);
        results[sent[k].target] = std::move(answers[k]);
    }
    return results;
}

bool RemoteCallbackDelivery::unanswering(const std::shared_ptr<com::Channel>& channel)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_unanswering.find(channel);
    if (it == m_unanswering.end())
        return false;
    // Answered something since (or the connection closed, which the send will tell): its notices are
    // awaited again.
    if (channel->repliesReceived() != it->second || !channel->isOpen()) {
        m_unanswering.erase(it);
        return false;
    }
    return true;
}

void RemoteCallbackDelivery::markUnanswering(const std::shared_ptr<com::Channel>& channel)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_unanswering, [](const auto& entry) { return entry.first.expired(); });
    m_unanswering.insert_or_assign(channel, channel->repliesReceived());
}

} // namespace nv::trans
