// The relay's listener and its sessions; see SocketRelay.h.
#include "socketserver/SocketRelay.h"

#include "socketserver/RelaySession.h"

#include <cstdio>

namespace nv::relay {

SocketRelay::SocketRelay(ClassLookup lookup) : m_lookup(std::move(lookup)) {}

SocketRelay::~SocketRelay()
{
    stop();
}

bool SocketRelay::start(const RelaySettings& settings, QString* error, int* errorCode)
{
    m_settings = settings;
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
        std::lock_guard lock(m_mutex);
        reapFinished();
        if (m_stopping)
            return;
        if (static_cast<int>(m_sessions.size()) >= m_settings.maxConnections) {
            std::fprintf(stderr, "NvSocket: %s: %d connections already; refused\n",
                         qPrintable(socket.peerText()), m_settings.maxConnections);
            continue;
        }
        Entry& entry = m_sessions.emplace_back();
        entry.session = std::make_shared<RelaySession>(std::move(socket), m_settings, m_lookup);
        entry.thread = std::thread([&entry] {
            entry.session->run();
            entry.finished = true;
        });
    }
}

void SocketRelay::reapFinished()
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->finished) {
            it->thread.join();
            it = m_sessions.erase(it);
        } else {
            ++it;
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
    for (Entry& e : m_sessions)
        e.session->close();
    for (Entry& e : m_sessions)
        if (e.thread.joinable())
            e.thread.join();
    m_sessions.clear();
}

int SocketRelay::activeSessions() const
{
    std::lock_guard lock(m_mutex);
    int active = 0;
    for (const Entry& e : m_sessions)
        if (!e.finished)
            ++active;
    return active;
}

} // namespace nv::relay
