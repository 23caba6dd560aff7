// The wait of a thread for answers on the call layer's connections (Channel::call(), create(),
// waitUntil(), a CallBatch), and what the thread does while it waits.
//
// Invariant (1): a thread that waits for answers may be any thread; while it waits it keeps running
// requests that arrive on the connections whose home thread it is, whichever connection it waits on,
// so a peer that calls back while we wait is answered instead of deadlocking. Which ones: on a server
// connection (HomeReads) only the Calls made from inside a Call of ours still awaited on that
// connection (their `within` names it: a client's callback calling the server back while it
// answers); the client's other requests wait their turn, so a connection's requests are answered in
// the order they arrived. Elsewhere (a client: the server calls it back at any time) every request,
// in order. A thread runs at most RequestRunner::MaxNestedRequests requests nested inside its waits.
// It sleeps on its ThreadWake and is woken by what it waits for: no polling (ThreadWake.h).
//
// While it waits, the thread also reads (ReadingRole (6)): the connection whose request it runs, as
// its holder, and the one whose answer it awaits when that one's home thread idles; with a `reader`
// (CallerReads), that channel whenever nobody else reads it.
#pragma once

#include <functional>

namespace nv::com {

class Channel;

class ChannelWait
{
public:
    // Waits until done() is true or timeoutMs (-1: no limit) has passed; done() is called on this
    // thread whenever something may have changed. Returns done()'s last answer.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs, Channel* reader,
                        Channel* answering);

private:
    class ReadingInWait;
};

} // namespace nv::com
