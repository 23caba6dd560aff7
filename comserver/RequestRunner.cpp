// The running of a channel's requests; see RequestRunner.h.
#include "comserver/RequestRunner.h"

#include "comserver/CallContext.h"
#include "comserver/Channel.h"
#include "comserver/ComLog.h"
#include "comserver/DispatchTable.h"

namespace nv::com {

namespace {

// The requests this thread is running, innermost first: a call made from inside one names it on the
// wire (Message::within), so that the peer, waiting for our answer, runs the call at once.
struct RunningRequest
{
    const Channel* channel;
    std::uint32_t id;
    const RunningRequest* outer;
};
thread_local const RunningRequest* t_request = nullptr;
// Requests this thread runs nested inside its waits.
thread_local int t_nested = 0;

} // namespace

void RequestRunner::run(const Message& request)
{
    if (m_channel.m_role.mode() != ReadMode::HomeReads) {
        answer(request);
        return;
    }
    const ReadingRole::Running running(m_channel.m_role);
    answer(request);
}

void RequestRunner::runNested(const Message& request)
{
    if (t_nested >= MaxNestedRequests) {
        // Deeper would let a peer that keeps calling back grow this thread's stack without end.
        QString error;
        const CallResult refusal = CallResult::failure(
            RPC_E_CALL_REJECTED,
            QStringLiteral("refused: already %1 calls nested inside waits for answers on this thread")
                .arg(MaxNestedRequests));
        if (!m_channel.send(Message::replyTo(request.id, refusal), &error) && m_channel.isOpen())
            qCWarning(lcCom).noquote() << QStringLiteral("cannot answer %1: %2").arg(m_channel.m_peer, error);
        return;
    }
    ++t_nested;
    run(request);
    --t_nested;
}

void RequestRunner::answer(const Message& request)
{
    const RunningRequest running{&m_channel, request.id, t_request};
    t_request = &running;
    CallResult result;
    try {
        if (request.kind == Message::Kind::Create) {
            struct Answered
            {
                Channel& channel;
                ~Answered()
                {
                    std::lock_guard lock(channel.m_mutex);
                    channel.m_exported.createAnsweredLocked();
                }
            } answered{m_channel};
            if (m_createHandler)
                result = m_createHandler(m_channel, request.clsid, request.progid);
            else
                result = CallResult::failure(
                    REGDB_E_CLASSNOTREG,
                    QStringLiteral("Class %1 %2 is not served here").arg(request.clsid, request.progid));
        } else if (request.kind == Message::Kind::Relay) {
            if (m_relayHandler)
                result = m_relayHandler(m_channel, request.clsid, request.registry);
            else
                result = CallResult::failure(
                    E_ACCESSDENIED,
                    QStringLiteral("Class %1 is not relayed to this side").arg(request.clsid));
        } else {
            result = runCall(request);
        }
    } catch (const std::exception& e) {
        result = CallResult::failure(E_UNEXPECTED, QString::fromUtf8(e.what()));
    } catch (...) {
        result =
            CallResult::failure(E_UNEXPECTED, QStringLiteral("request failed with an unknown exception"));
    }
    t_request = running.outer;
    QString error;
    if (m_channel.send(Message::replyTo(request.id, result), &error) || !m_channel.isOpen())
        return;
    // The result itself cannot be sent (a type the protocol lacks, or too large): say so instead.
    CallResult failure =
        CallResult::failure(E_UNEXPECTED, QStringLiteral("the result cannot be sent: %1").arg(error),
                            result.error.source, result.error.iid);
    if (!m_channel.send(Message::replyTo(request.id, failure), &error))
        qCWarning(lcCom).noquote() << QStringLiteral("cannot answer %1: %2").arg(m_channel.m_peer, error);
}

CallResult RequestRunner::runCall(const Message& request)
{
    ExportedObjects::Entry target; // keeps the object alive for the call
    {
        std::lock_guard lock(m_channel.m_mutex);
        if (!m_channel.m_exported.findLocked(request.object, &target))
            return CallResult::failure(
                RPC_E_INVALID_OBJECT,
                QStringLiteral("object %1 does not exist on this connection").arg(request.object));
    }
    CallContext context(m_channel.shared_from_this(), target.source);
    return target.object->dispatchTable().invoke(*target.object, request.method, request.args, context,
                                                 target.source);
}

std::uint32_t RequestRunner::runningRequestId(const Channel* channel)
{
    for (const RunningRequest* running = t_request; running; running = running->outer)
        if (running->channel == channel)
            return running->id;
    return 0;
}

} // namespace nv::com
