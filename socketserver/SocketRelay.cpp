// The relay's listener and its sessions; see SocketRelay.h.
#include "socketserver/SocketRelay.h"

#include "socketserver/RelaySession.h"

#include <cstdio>

namespace nv::relay {

SocketRelay::SocketRelay(ClassLookup lookup, YoungConnectionLimit::Clock clock)
    : m_lookup(std::move(lookup)), m_clock(std::move(clock))
{
}

SocketRelay::~SocketRelay()
{
    stop();
}

bool SocketRelay::start(const RelaySettings& settings, QString* error, int* errorCode)
{
    m_settings = settings;
    m_sessions.setLimit(settings.maxConnections);
    m_young = std::make_unique<YoungConnectionLimit>(settings.maxNewPerAddress, m_clock);
    if (!m_listener.listen(settings.address, settings.port, error, errorCode))
        return false;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void SocketRelay::acceptLoop()
{
    for (;;) {
        nv::com::TcpSocket socket = m_listener.accept();
        if (!socket.isValid())
            return;
        const QString peer = socket.peerText();
        const QString address = YoungConnectionLimit::addressOf(peer);
        const YoungConnectionLimit::Decision admitted = m_young->admit(address);
        if (!admitted.ticket) {
            if (admitted.report)
                std::fprintf(stderr,
                             "NvSocket: %s: %d connections of this address in their first 10 s already; "
                             "refused %d (MaxNewPerAddress)\n",
                             qPrintable(address), admitted.young, admitted.refusedSinceReport);
            continue; // the socket closes here
        }
        const std::uint64_t ticket = *admitted.ticket;
        YoungConnectionLimit* young = m_young.get();
        auto session = std::make_shared<RelaySession>(std::move(socket), m_settings, m_lookup);
        const auto started = m_sessions.start(
            [session, young, address, ticket] {
                session->run();
                young->release(address, ticket);
            },
            [session] { session->close(); });
        if (started == nv::com::ConnectionThreads::StartResult::Closed)
            return;
        if (started == nv::com::ConnectionThreads::StartResult::Full) {
            young->release(address, ticket);
            std::fprintf(stderr, "NvSocket: %s: %d connections already; refused\n", qPrintable(peer),
                         m_settings.maxConnections);
        }
    }
}

void SocketRelay::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    m_listener.close();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    m_sessions.closeAll();
}

int SocketRelay::activeSessions() const
{
    return m_sessions.activeCount();
}

} // namespace nv::relay
