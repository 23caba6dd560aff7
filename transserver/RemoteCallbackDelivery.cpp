// Notices over the call layer; see RemoteCallbackDelivery.h.
#include "transserver/RemoteCallbackDelivery.h"

#include "comserver/CallBatch.h"
#include "comserver/RemoteObject.h"

namespace nv::trans {

std::vector<com::CallResult> RemoteCallbackDelivery::deliver(const std::vector<QVariant>& targets,
                                                             const QString& event, const QByteArray& bytes,
                                                             int timeoutMs)
{
    std::vector<com::CallResult> results(targets.size());
    std::vector<std::size_t> sent; // positions in `targets` of the batch's calls
    com::CallBatch batch;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].typeId() != qMetaTypeId<com::RemoteObject>()) {
            results[i] = com::CallResult::failure(com::DISP_E_TYPEMISMATCH,
                                                  QStringLiteral("the client gave no callback object"));
            continue;
        }
        // Fresh Empty by-reference values for every client: nobody sees what another wrote.
        batch.add(targets[i].value<com::RemoteObject>(), QStringLiteral("OnCalled"),
                  {event, bytes, QVariant(), QVariant(), QVariant()});
        sent.push_back(i);
    }
    std::vector<com::CallResult> answers = batch.wait(timeoutMs);
    for (std::size_t k = 0; k < sent.size(); ++k)
        results[sent[k]] = std::move(answers[k]);
    return results;
}

} // namespace nv::trans
