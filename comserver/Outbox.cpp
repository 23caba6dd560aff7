// What waits to be sent to one peer; see Outbox.h.
#include "comserver/Outbox.h"

#include "comserver/Channel.h"
#include "comserver/ComLog.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace nv::com {

namespace {

// Bytes waiting to be sent to all peers of the process: outboxes and what their writers are writing.
std::atomic<qint64> g_unsentBytes{0};

// The outboxes of the process, among which one that must make room in the budget looks for the peer
// for which the most waits. Never destroyed: channels may end while the process exits.
struct OutboxList
{
    static OutboxList& instance()
    {
        static OutboxList* list = new OutboxList();
        return *list;
    }
    std::mutex mutex;
    std::vector<Outbox*> outboxes;
};

} // namespace

void joinUnlessSelf(std::thread& worker)
{
    if (!worker.joinable())
        return;
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
    else
        worker.join();
}

Outbox::Outbox(Channel& channel, TcpSocket& socket, const Limits& limits)
    : m_channel(channel), m_socket(socket), m_limits(limits)
{
    OutboxList& list = OutboxList::instance();
    std::lock_guard lock(list.mutex);
    list.outboxes.push_back(this);
}

Outbox::~Outbox()
{
    withdraw();
    joinWriter();
}

qint64 Outbox::unsentBytes()
{
    return g_unsentBytes.load();
}

void Outbox::withdraw()
{
    OutboxList& list = OutboxList::instance();
    std::lock_guard lock(list.mutex);
    std::erase(list.outboxes, this);
}

void Outbox::joinWriter()
{
    joinUnlessSelf(m_flusher);
}

bool Outbox::send(const QByteArray& header, const QByteArray& payload, QString* error)
{
    // Before our own lock: making room closes other channels, which takes their locks.
    if (g_unsentBytes.load() + header.size() + payload.size() > m_limits.maxUnsentBytesTotal)
        makeRoom(header.size() + payload.size());
    std::unique_lock lock(m_mutex);
    if (!m_channel.isOpen()) {
        *error =
            QStringLiteral("connection to %1 is closed (%2)").arg(m_channel.peer(), m_channel.closeReason());
        return false;
    }
    // Frames keep their order: while older bytes wait in the outbox, new ones queue behind them.
    QByteArray rest;
    if (!m_flushing) {
        const qsizetype written = m_socket.sendNow(header, payload);
        if (written < 0) {
            *error = QStringLiteral("cannot send to %1").arg(m_channel.peer());
            lock.unlock();
            m_channel.closeFor(Channel::CloseCause::PeerClosed, *error);
            return false;
        }
        if (written == header.size() + payload.size())
            return true;
        rest = QByteArray(header + payload).mid(written);
    } else if (m_outbox.size() + m_writing + header.size() + payload.size() > m_limits.maxOutboxBytes) {
        *error = QStringLiteral("%1 takes too little of what it is sent: %2 bytes wait for it, and %3 more "
                                "would go above its limit of %4 bytes")
                     .arg(m_channel.peer())
                     .arg(m_outbox.size() + m_writing)
                     .arg(header.size() + payload.size())
                     .arg(m_limits.maxOutboxBytes);
        lock.unlock();
        m_channel.closeFor(Channel::CloseCause::SlowReader, *error);
        return false;
    }
    const qint64 adding = m_flushing ? header.size() + payload.size() : rest.size();
    const qint64 total = g_unsentBytes.fetch_add(adding) + adding;
    if (total > m_limits.maxUnsentBytesTotal) {
        // No other peer has more waiting for it than this one would (makeRoom()).
        g_unsentBytes.fetch_sub(adding);
        *error = QStringLiteral("%1 bytes would wait to be sent to the peers of this process, above its "
                                "budget of %2 bytes; %3, for which %4 bytes wait, is disconnected")
                     .arg(total)
                     .arg(m_limits.maxUnsentBytesTotal)
                     .arg(m_channel.peer())
                     .arg(m_outbox.size() + m_writing + adding);
        lock.unlock();
        qCWarning(lcCom).noquote() << *error;
        m_channel.closeFor(Channel::CloseCause::OverBudget, *error);
        return false;
    }
    m_unsentCounted += adding; // counted in the process's total above
    m_unsent.store(m_unsentCounted);
    if (m_flushing) {
        m_outbox += header;
        m_outbox += payload;
        return true;
    }
    m_outbox = std::move(rest);
    m_flushing = true;
    if (m_flusher.joinable())
        m_flusher.join(); // the previous writer has finished: it cleared m_flushing on its way out
    m_flusher = std::thread([self = m_channel.shared_from_this(), this] { flush(); });
    return true;
}

void Outbox::forget()
{
    std::lock_guard lock(m_mutex);
    forgetLocked();
}

void Outbox::countLocked(qint64 bytes)
{
    m_unsentCounted += bytes;
    m_unsent.store(m_unsentCounted);
    g_unsentBytes.fetch_add(bytes);
}

void Outbox::forgetLocked()
{
    countLocked(-m_unsentCounted);
    m_outbox.clear();
}

void Outbox::makeRoom(qint64 frameBytes)
{
    // Each round closes one channel, whose bytes no longer count: it ends. A channel another thread is
    // closing lets go of its bytes in a moment: that is waited for, a while at most.
    for (int closing = 0; g_unsentBytes.load() + frameBytes > m_limits.maxUnsentBytesTotal;) {
        std::shared_ptr<Channel> most;
        qint64 mostBytes = m_unsent.load() + frameBytes;
        {
            OutboxList& list = OutboxList::instance();
            std::lock_guard lock(list.mutex);
            for (Outbox* outbox : list.outboxes) {
                const qint64 unsent = outbox->m_unsent.load();
                if (outbox == this || unsent <= mostBytes)
                    continue;
                // Not one whose destruction has begun: it leaves the list before it lets anything go.
                if (std::shared_ptr<Channel> alive = outbox->m_channel.weak_from_this().lock()) {
                    most = std::move(alive);
                    mostBytes = unsent;
                }
            }
        }
        if (!most)
            return; // none has more waiting than this one would: this one pays (send())
        if (!most->isOpen()) {
            if (++closing > 1000)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const QString text =
            QStringLiteral("%1 bytes would wait to be sent to the peers of this process, above its budget of "
                           "%2 bytes; %3, for which the most wait (%4 bytes), is disconnected so that %5 is "
                           "answered")
                .arg(g_unsentBytes.load() + frameBytes)
                .arg(m_limits.maxUnsentBytesTotal)
                .arg(most->peer())
                .arg(mostBytes)
                .arg(m_channel.peer());
        qCWarning(lcCom).noquote() << text;
        most->closeFor(Channel::CloseCause::OverBudget, text);
    }
}

void Outbox::flush()
{
    for (;;) {
        QByteArray bytes;
        {
            std::lock_guard lock(m_mutex);
            if (m_outbox.isEmpty() || !m_channel.isOpen()) {
                forgetLocked();
                m_flushing = false;
                return;
            }
            bytes.swap(m_outbox);
            m_writing = bytes.size(); // still counted against the peer's limit until written
        }
        const bool sent = m_socket.sendAll(bytes, m_limits.sendTimeoutMs);
        {
            std::lock_guard lock(m_mutex);
            m_writing = 0;
            // Less when the channel was closed meanwhile: then its bytes were let go of at once.
            countLocked(-std::min<qint64>(bytes.size(), m_unsentCounted));
        }
        if (!sent) {
            m_channel.closeFor(Channel::CloseCause::SlowReader, QStringLiteral("%1 took no bytes for %2 ms")
                                                                    .arg(m_channel.peer())
                                                                    .arg(m_limits.sendTimeoutMs));
            std::lock_guard lock(m_mutex);
            forgetLocked();
            m_flushing = false;
            return;
        }
    }
}

} // namespace nv::com
