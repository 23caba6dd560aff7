// The relay's listener and its sessions; see SocketRelay.h.
#include "socketserver/SocketRelay.h"

#include "socketserver/RelayLog.h"
#include "socketserver/RelaySession.h"

#include <chrono>

namespace nv::relay {

namespace {

// The relay's lines go to its own logging category.
PeerLog::Sink relaySink(PeerLog::Sink sink)
{
    // A sink given by the caller is kept; only an empty one is replaced by a warning in lcRelay.
    if (sink)
        return sink;
    return [](const QString& line) { qCWarning(lcRelay).noquote() << line; };
}

} // namespace

// The young-limit clock is kept, while the peer log gets default limits and an empty clock. The
// test constructor does the reverse: it leaves m_clock empty, which YoungConnectionLimit replaces
// with steady_clock.
SocketRelay::SocketRelay(ClassLookup lookup, YoungConnectionLimit::Clock clock)
    : m_lookup(std::move(lookup)), m_clock(std::move(clock)), m_peerLog(PeerLog::Limits(), relaySink({}), {})
{
}

SocketRelay::SocketRelay(ClassLookup lookup, PeerLog::Limits limits, PeerLog::Sink sink, PeerLog::Clock clock)
    : m_lookup(std::move(lookup)), m_peerLog(limits, relaySink(std::move(sink)), std::move(clock))
{
}

SocketRelay::~SocketRelay()
{
    // stop() returns at once after its first call, so destroying a relay that was already stopped
    // does nothing more.
    stop();
}

// The limits are set before listening, and the threads start only after listen succeeds, so a
// failed start leaves no thread to join.
bool SocketRelay::start(const RelaySettings& settings, QString* error, int* errorCode)
{
    m_settings = settings;
    m_frameBudget.setLimit(settings.maxUnfinishedBytes);
    m_sessions.setLimit(settings.maxConnections);
    m_young = std::make_unique<YoungConnectionLimit>(settings.maxNewPerAddress, m_clock);
    if (!m_listener.listen(settings.address, settings.port, error, errorCode))
        return false;
    // acceptLoop reads m_settings and m_young without the mutex. They are written before the
    // thread is created, and creating the thread orders those writes before its reads.
    m_acceptThread = std::thread([this] { acceptLoop(); });
    m_clockThread = std::thread([this] { clockLoop(); });
    return true;
}

// The wait has no predicate, so a timeout, stop()'s notify or a spurious wake each lead to one
// tick. This includes one last tick after m_stopping is set, before the loop checks it again.
void SocketRelay::clockLoop()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_clockWake.wait_for(lock, std::chrono::seconds(1));
        // The mutex is released during the tick so stop() can set m_stopping without waiting for
        // the log.
        lock.unlock();
        m_peerLog.tick();
        lock.lock();
    }
}

void SocketRelay::acceptLoop()
{
    for (;;) {
        // An invalid socket ends the loop; stop() closes the listener before joining this thread.
        nv::com::TcpSocket socket = m_listener.accept();
        if (!socket.isValid())
            return;
        const QString peer = socket.peerText();
        // Connections are counted by address without port, so all connections from one host share
        // one count.
        const QString address = YoungConnectionLimit::addressOf(peer);
        const YoungConnectionLimit::Decision admitted = m_young->admit(address);
        if (!admitted.ticket) {
            // The limit reports in its own rhythm (refusals since its last report); each one is counted.
            if (admitted.report)
                m_peerLog.drop(PeerLog::Reason::TooManyNewFromAddress, address,
                               QStringLiteral("%1 connections of this address in their first 10 s already; "
                                              "refused %2 (MaxNewPerAddress)")
                                   .arg(admitted.young)
                                   .arg(admitted.refusedSinceReport));
            else
                m_peerLog.tally(PeerLog::Reason::TooManyNewFromAddress);
            continue; // the socket closes here
        }
        // This ticket goes back to release() on each ending path: refused as full, ended without a
        // hand-off, or its handed-over connection closed.
        const std::uint64_t ticket = *admitted.ticket;
        YoungConnectionLimit* young = m_young.get();
        // Handed-over clients hold no session thread but count all the same.
        const bool full = m_sessions.activeCount() + m_handedOver.count() >= m_settings.maxConnections;
        // The session is shared by the run and close callbacks. When it is not started, it and its
        // socket go at the end of this iteration.
        auto session =
            std::make_shared<RelaySession>(std::move(socket), m_settings, m_lookup, m_peerLog, m_frameBudget);
        const auto started = full ? nv::com::ConnectionThreads::StartResult::Full
                                  : m_sessions.start(
                                        [this, session, young, address, ticket] {
                                            session->run();
                                            // An invalid local socket means the session did not
                                            // hand the client over, so the young ticket is
                                            // released at once.
                                            nv::com::LocalSocket local = session->takeHandedOver();
                                            if (!local.isValid()) {
                                                young->release(address, ticket);
                                                return;
                                            }
                                            ++m_handedOverTotal;
                                            // The client keeps its place (and its young ticket) until its
                                            // server lets go.
                                            m_handedOver.add(std::move(local), [young, address, ticket] {
                                                young->release(address, ticket);
                                            });
                                        },
                                        [session] { session->close(); });
        // Closed means the sessions were closed by stop(), so accepting ends too.
        if (started == nv::com::ConnectionThreads::StartResult::Closed)
            return;
        if (started == nv::com::ConnectionThreads::StartResult::Full) {
            young->release(address, ticket);
            // This refusal names the peer with its port, while young-limit reports name the
            // address only.
            m_peerLog.drop(PeerLog::Reason::TooManyConnections, peer,
                           QStringLiteral("%1 connections already; refused").arg(m_settings.maxConnections));
        }
    }
}

void SocketRelay::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        // Once the flag is set, any other call returns at once, even while this first call is
        // still running.
        m_stopping = true;
    }
    m_clockWake.notify_all();
    if (m_clockThread.joinable())
        m_clockThread.join();
    m_listener.close();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    // This runs after the accept thread has been joined, so no new session can start while all are
    // closed.
    m_sessions.closeAll();
    m_handedOver.stop();
    // The totals are written last, so they include anything counted while the sessions were
    // closing.
    m_peerLog.writeTotals();
}

int SocketRelay::activeSessions() const
{
    // This is the same sum the accept loop compares with maxConnections.
    return m_sessions.activeCount() + m_handedOver.count();
}

} // namespace nv::relay
