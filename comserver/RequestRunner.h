// The running of one channel's requests from its peer: Create, NvSocket's Relay question and Call,
// each answered with a reply (a result that cannot be sent is answered with a failure naming why).
//
// Invariant (1), the part that nests: a thread that waits for answers keeps running requests of its
// home connections inside its waits (ChannelWait), at most MaxNestedRequests deep; one more is
// answered at once with RPC_E_CALL_REJECTED. A call made from inside a running request names it on the
// wire (Message::within), so that the peer, waiting for our answer, runs the call at once.
//
// Holds no lock of its own: the handlers are set before the channel starts, the rest is per thread;
// the admission count of Creates is kept under the channel's lock (ExportedObjects).
#pragma once

#include "comserver/CallResult.h"
#include "comserver/Message.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace nv::com {

class Channel;

class RequestRunner
{
public:
    // Answers a Create from the peer (server side); usually exports the new object and returns its
    // reference as the result.
    using CreateHandler =
        std::function<CallResult(Channel& channel, const QString& clsid, const QString& progid)>;
    // Answers NvSocket's Relay question (server side): succeeds only when this process is the server of
    // the class that the registry names. Without one, the question is answered with a failure.
    using RelayHandler =
        std::function<CallResult(Channel& channel, const QString& clsid, const QString& registry)>;

    // Requests a thread runs nested inside its waits, at most.
    static constexpr int MaxNestedRequests = 8;

    explicit RequestRunner(Channel& channel) : m_channel(channel) {}
    RequestRunner(const RequestRunner&) = delete;
    RequestRunner& operator=(const RequestRunner&) = delete;

    // Set before the channel starts.
    void setCreateHandler(CreateHandler handler) { m_createHandler = std::move(handler); }
    void setRelayHandler(RelayHandler handler) { m_relayHandler = std::move(handler); }

    // Runs a request on the home thread, marking the reading role for it (HomeReads).
    void run(const Message& request);
    // The home thread runs a request as it read it (HomeReads); counted in ranInline().
    void runInline(const Message& request)
    {
        ++m_ranInline;
        run(request);
    }
    // Requests the home thread ran as it read them: a change tells its idle wait it ran one.
    int ranInline() const { return m_ranInline; }
    // A waiting thread's turn: runs the request nested in its wait, or refuses it when this thread
    // already runs MaxNestedRequests so.
    void runNested(const Message& request);
    // Runs it here and sends the reply.
    void answer(const Message& request);

    // The id of the peer's request this thread is running on `channel`, innermost first; 0 if none.
    static std::uint32_t runningRequestId(const Channel* channel);

private:
    CallResult runCall(const Message& request);

    Channel& m_channel;
    CreateHandler m_createHandler;
    RelayHandler m_relayHandler;
    int m_ranInline = 0; // only the home thread touches it
};

} // namespace nv::com
