// One relayed client; see RelaySession.h and SocketRelay.h.
#include "socketserver/RelaySession.h"

#include "socketserver/RelayLog.h"

#include "comserver/FrameMemory.h"
#include "comserver/HandOff.h"
#include "comserver/RelayQuestion.h"

#include <QHostAddress>
#include <QSet>

#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace nv::relay {

using namespace nv::com;

namespace {

const QString kSource = QStringLiteral("NvSocket");

// A hand-off socket that cannot be used is said once per socket, not once per client: every client of
// its class is relayed until its server records another one (a server's socket is new at each start).
void warnOncePerSocket(const QString& path, const QString& text)
{
    static std::mutex mutex;
    static QSet<QString> said;
    {
        std::lock_guard lock(mutex);
        if (said.contains(path))
            return;
        said.insert(path);
    }
    qCWarning(lcRelay).noquote() << text;
}

} // namespace

RelaySession::RelaySession(TcpSocket client, const RelaySettings& settings, const ClassLookup& lookup,
                           PeerLog& peerLog, FrameBudget& frameBudget)
    : m_client(std::move(client)), m_settings(settings), m_lookup(lookup), m_peerLog(peerLog),
      m_frameBudget(frameBudget), m_peer(m_client.peerText())
{
}

void RelaySession::drop(PeerLog::Reason reason, const QString& text)
{
    m_peerLog.drop(reason, m_peer, text);
}

void RelaySession::close()
{
    std::lock_guard lock(m_closeMutex);
    m_closed = true;
    // A shutdown acts on the connection, not on this process's descriptor: once the server has the
    // client, the client's socket is only closed here, never shut down.
    if (!m_handedOver)
        m_client.shutdown();
    m_server.shutdown();
    if (!m_handedOver)
        m_local.shutdown();
}

LocalSocket RelaySession::takeHandedOver()
{
    std::lock_guard lock(m_closeMutex);
    return m_handedOver ? std::move(m_local) : LocalSocket();
}

RelaySession::HandOffResult RelaySession::handOff(const Admission& admission, const QByteArray& received,
                                                  int answerMs)
{
    QString error;
    LocalSocket local = LocalSocket::connectTo(admission.handOffPath, m_settings.connectMs, &error);
    if (!local.isValid()) {
        // A server gone, or one NvSocket may not reach (another user's folder): the relay to its
        // endpoint finds out which, and the operator learns why calls are relayed.
        warnOncePerSocket(
            admission.handOffPath,
            QStringLiteral("class %1: %2; its clients are relayed instead").arg(admission.clsid, error));
        return HandOffResult::Relay;
    }
    if (local.peerUid() != qint64(::getuid())) {
        warnOncePerSocket(admission.handOffPath,
                          QStringLiteral("class %1: the hand-off socket %2 belongs to user %3, not to "
                                         "NvSocket's user %4; its clients are relayed instead")
                              .arg(admission.clsid, admission.handOffPath)
                              .arg(local.peerUid())
                              .arg(::getuid()));
        return HandOffResult::Relay;
    }
    {
        std::lock_guard lock(m_closeMutex);
        if (m_closed)
            return HandOffResult::Unknown;
        m_local = std::move(local);
    }
    HandOff message;
    message.clientAddress = m_peer;
    // Whose client it is: a server that got this path by chance (another folder's) refuses it.
    message.clsid = admission.clsid;
    message.registry = m_lookup.registryLocation();
    message.maxFrameBytes = m_settings.maxFrameBytes;
    message.frameMs = m_settings.frameMs;
    message.received = received;
    // A server at its cap answers without reading and closes: its answer is read all the same.
    const bool sent = m_local.sendAll(message.encode(), m_client.fd(), m_settings.frameMs);
    char status = 0;
    const qsizetype n = m_local.receive(&status, 1, sent ? answerMs : 0);
    if (!sent && !(n == 1 && status == HandOff::Full))
        return HandOffResult::Relay;
    if (n == 1 && status == HandOff::Taken) {
        std::lock_guard lock(m_closeMutex);
        m_handedOver = true;
        m_client.close();
        return HandOffResult::Taken;
    }
    if (n == 1 && status == HandOff::Full)
        return HandOffResult::Full;
    if (n == LocalSocket::TimedOut)
        return HandOffResult::Unknown;
    // Refused, or closed without an answer: the server has not kept the client's socket.
    return HandOffResult::Relay;
}

RelaySession::Read RelaySession::readFrame(TcpSocket& socket, FrameDecoder& decoder, QByteArray& payload,
                                           int timeoutMs, std::uint32_t* announced)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    char buffer[64 * 1024];
    for (;;) {
        const std::uint32_t length = decoder.announcedLength();
        const FrameDecoder::Status status = decoder.next(payload);
        if (status == FrameDecoder::Status::Frame)
            return Read::Frame;
        if (status == FrameDecoder::Status::Oversized || status == FrameDecoder::Status::OverBudget ||
            status == FrameDecoder::Status::AboveShare) {
            if (announced)
                *announced = length;
            return status == FrameDecoder::Status::Oversized    ? Read::TooLarge
                   : status == FrameDecoder::Status::OverBudget ? Read::OverBudget
                                                                : Read::AboveShare;
        }
        if (status != FrameDecoder::Status::NeedMore)
            return Read::Broken;
        const auto msUntil = [](Clock::time_point when) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
            return left > 0 ? static_cast<int>(left) : 0;
        };
        // A started frame's time counts from its first byte, not from the latest read: a client that
        // trickles its frame is dropped all the same.
        const bool midFrame = decoder.midFrame();
        int wait =
            midFrame ? msUntil(decoder.frameStartedAt() + std::chrono::milliseconds(m_settings.frameMs)) : -1;
        bool frameLimitFirst = midFrame;
        if (timeoutMs >= 0) {
            const int remaining = msUntil(deadline);
            frameLimitFirst = frameLimitFirst && wait <= remaining;
            wait = wait < 0 ? remaining : std::min(wait, remaining);
        }
        const qsizetype n = socket.receive(buffer, sizeof buffer, wait);
        if (n == TcpSocket::TimedOut)
            return frameLimitFirst ? Read::Stalled : Read::TimedOut;
        if (n == TcpSocket::Closed)
            return Read::Closed;
        if (n < 0)
            return Read::Broken;
        decoder.append(buffer, n);
    }
}

void RelaySession::refuse(std::uint32_t id, HRESULT hr, const QString& description, PeerLog::Reason reason,
                          const QString& logText)
{
    drop(reason, logText.isEmpty() ? description : logText);
    const QByteArray payload = Message::replyTo(id, CallResult::failure(hr, description, kSource)).encode();
    std::lock_guard lock(m_clientWriteMutex);
    // A client that takes none of it for FrameMs is closed, as it is when it takes no relayed frame;
    // writing on after a part of this frame would also break the client's framing.
    if (!m_client.sendAll(FrameDecoder::header(static_cast<std::uint32_t>(payload.size())), payload,
                          m_settings.frameMs))
        close();
}

bool RelaySession::admitFurtherCreate(const QByteArray& payload)
{
    // Every encoding of a Create holds the text "Create" as plain bytes; only those frames are decoded,
    // so calls cost nothing more.
    if (!payload.contains("Create"))
        return true;
    Message create;
    try {
        create = Message::decode(payload);
    } catch (const DecodeError&) {
        return true; // the server drops a peer that sends it a malformed message
    }
    if (create.kind != Message::Kind::Create)
        return true;
    const Admission admission = m_lookup.find(create.clsid, create.progid);
    if (Failed(admission.hresult)) {
        refuse(create.id, admission.hresult, admission.description, PeerLog::Reason::ClassRefused);
        return false;
    }
    if (QHostAddress(admission.host) != QHostAddress(m_serverHost) || admission.port != m_serverPort) {
        refuse(create.id, E_ACCESSDENIED,
               QStringLiteral("Class %1 is served by another process; it needs a connection of its own")
                   .arg(admission.clsid),
               PeerLog::Reason::ClassRefused);
        return false;
    }
    return true;
}

void RelaySession::pump(TcpSocket& from, FrameDecoder& decoder, TcpSocket& to, bool fromClient)
{
    QByteArray payload;
    for (;;) {
        std::uint32_t announced = 0;
        const Read r = readFrame(from, decoder, payload, -1, &announced);
        if (r != Read::Frame) {
            dropForRead(r, announced);
            return;
        }
        if (fromClient && !admitFurtherCreate(payload))
            continue;
        std::unique_lock<std::mutex> lock;
        if (!fromClient)
            lock = std::unique_lock(m_clientWriteMutex);
        if (!to.sendAll(FrameDecoder::header(static_cast<std::uint32_t>(payload.size())), payload,
                        m_settings.frameMs))
            return;
        const qint64 frameBytes = payload.size();
        payload = QByteArray(); // not kept until the next frame
        FrameMemory::released(frameBytes);
    }
}

bool RelaySession::dropForRead(Read read, std::uint32_t announced)
{
    switch (read) {
    case Read::TooLarge:
        drop(PeerLog::Reason::FrameTooLarge, QStringLiteral("frame of %1 bytes is above the limit of %2; "
                                                            "connection dropped")
                                                 .arg(announced)
                                                 .arg(m_settings.maxFrameBytes));
        return true;
    case Read::Stalled:
        drop(PeerLog::Reason::FrameUnfinished,
             QStringLiteral("frame left unfinished for %1 ms; connection dropped").arg(m_settings.frameMs));
        return true;
    case Read::OverBudget:
        drop(PeerLog::Reason::FrameOverBudget,
             QStringLiteral("frame of %1 bytes found no room among the unfinished frames (%2 of the %3 bytes "
                            "allowed, MaxUnfinishedBytes), and no other client held more of them; connection "
                            "dropped")
                 .arg(announced)
                 .arg(m_frameBudget.held())
                 .arg(m_frameBudget.limit()));
        return true;
    case Read::AboveShare:
        drop(PeerLog::Reason::FrameOverBudget,
             QStringLiteral("frame of %1 bytes is above the %2 bytes one client may hold of the %3 bytes for "
                            "unfinished frames (MaxUnfinishedBytes); connection dropped")
                 .arg(announced)
                 .arg(m_frameBudget.share())
                 .arg(m_frameBudget.limit()));
        return true;
    case Read::Frame:
    case Read::Closed:
    case Read::TimedOut:
    case Read::Broken:
        break;
    }
    return false;
}

void RelaySession::handshakeAndRelay()
{
    using Clock = std::chrono::steady_clock;
    // One limit for the whole handshake, from the client's connection to the server's answer: each step
    // gets what the steps before it left, so a process at the endpoint that answers every step just in
    // time cannot stretch the client's wait. Only the connect to the endpoint has a time of its own.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_settings.handshakeMs);
    const auto msLeft = [&deadline] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };
    // Only the client's frames count against the budget: the servers are this machine's own. Until its
    // Create is admitted the client sends nothing larger than a Create.
    FrameDecoder clientDecoder(std::min(m_settings.maxFrameBytes, FrameDecoder::BeforeAdmissionBytes),
                               &m_frameBudget);
    clientDecoder.setDroppedHandler([weak = weak_from_this()] {
        if (const std::shared_ptr<RelaySession> self = weak.lock()) {
            self->drop(
                PeerLog::Reason::FrameOverBudget,
                QStringLiteral("held the most of the budget for unfinished frames when another client's "
                               "frame needed room; connection dropped"));
            self->close();
        }
    });
    FrameDecoder serverDecoder(m_settings.maxFrameBytes);
    QByteArray request;
    std::uint32_t announced = 0;
    const Read r = readFrame(m_client, clientDecoder, request, msLeft(), &announced);
    if (r != Read::Frame) {
        if (r == Read::TimedOut)
            drop(PeerLog::Reason::NoCreate,
                 QStringLiteral("no Create request within %1 ms; connection dropped")
                     .arg(m_settings.handshakeMs));
        else if (r == Read::Stalled)
            dropForRead(r, announced);
        else if (r == Read::TooLarge)
            drop(PeerLog::Reason::BadFrame,
                 QStringLiteral("first frame of %1 bytes, above the %2 bytes taken before a Create is "
                                "admitted; connection dropped")
                     .arg(announced)
                     .arg(std::min(m_settings.maxFrameBytes, FrameDecoder::BeforeAdmissionBytes)));
        else if (r == Read::Broken)
            drop(PeerLog::Reason::BadFrame,
                 QStringLiteral("bad frame instead of a Create request; connection dropped"));
        return;
    }
    Message create;
    try {
        create = Message::decode(request);
    } catch (const DecodeError& e) {
        drop(PeerLog::Reason::MalformedCreate,
             QStringLiteral("malformed Create request (%1); connection dropped")
                 .arg(QString::fromUtf8(e.what())));
        return;
    }
    if (create.kind != Message::Kind::Create) {
        drop(PeerLog::Reason::NotCreate,
             QStringLiteral("first message is not a Create request; connection dropped"));
        return;
    }
    const Admission admission = m_lookup.find(create.clsid, create.progid);
    if (Failed(admission.hresult)) {
        refuse(create.id, admission.hresult, admission.description, PeerLog::Reason::ClassRefused);
        return;
    }
    clientDecoder.setMaxFrameBytes(m_settings.maxFrameBytes);
    if (m_settings.handOff && !admission.handOffPath.isEmpty()) {
        // Not a byte may be lost: the Create frame goes first, then whatever the client sent behind it.
        const QByteArray received = FrameDecoder::header(static_cast<std::uint32_t>(request.size())) +
                                    request + clientDecoder.buffered();
        switch (handOff(admission, received, msLeft())) {
        case HandOffResult::Taken:
            return;
        case HandOffResult::Full:
            refuse(create.id, CO_E_SERVER_EXEC_FAILURE,
                   QStringLiteral("The server of class %1 has no room for another connection")
                       .arg(admission.clsid),
                   PeerLog::Reason::ServerUnavailable);
            return;
        case HandOffResult::Unknown:
            // Whether or not the server took it late, the client gets the answer the relay gives for
            // a server that does not answer in time, and the connection ends (a shutdown ends it for
            // the server too).
            refuse(create.id, CO_E_SERVER_EXEC_FAILURE,
                   QStringLiteral("The server of class %1 did not take the client over within %2 ms")
                       .arg(admission.clsid)
                       .arg(m_settings.handshakeMs),
                   PeerLog::Reason::ServerUnavailable);
            return;
        case HandOffResult::Relay: {
            std::lock_guard lock(m_closeMutex);
            m_local.close();
            break;
        }
        }
    }
    QString error;
    const Clock::time_point connecting = Clock::now();
    TcpSocket server = TcpSocket::connectTo(admission.host, admission.port, m_settings.connectMs, &error);
    deadline += Clock::now() - connecting;
    if (!server.isValid()) {
        refuse(create.id, CO_E_SERVER_EXEC_FAILURE,
               QStringLiteral("The server of class %1 does not answer: %2").arg(admission.clsid, error),
               PeerLog::Reason::ServerUnavailable);
        return;
    }
    {
        std::lock_guard lock(m_closeMutex);
        if (m_closed)
            return;
        m_server = std::move(server);
    }
    m_serverHost = admission.host;
    m_serverPort = admission.port;
    if (const QString why = RelayQuestion::ask(m_server, serverDecoder, admission.clsid,
                                               m_lookup.registryLocation(), msLeft());
        !why.isEmpty()) {
        // The client meets what it meets when the server is not running; the operator learns what the
        // process said and which entry led there. The client is not told another folder's paths.
        const QString description = QStringLiteral("The server of class %1 does not answer: the process at "
                                                   "%2:%3 did not confirm that it is the class's server")
                                        .arg(admission.clsid, admission.host)
                                        .arg(admission.port);
        refuse(create.id, CO_E_SERVER_EXEC_FAILURE, description, PeerLog::Reason::ServerUnavailable,
               QStringLiteral("%1 (%2); a server that was killed may have left that \"Endpoint\" in %3")
                   .arg(description, why, m_lookup.registryLocation()));
        return;
    }
    const QByteArray header = FrameDecoder::header(static_cast<std::uint32_t>(request.size()));
    QByteArray answer;
    if (!m_server.sendAll(header, request, msLeft()) ||
        readFrame(m_server, serverDecoder, answer, msLeft()) != Read::Frame) {
        refuse(create.id, CO_E_SERVER_EXEC_FAILURE,
               QStringLiteral("The server of class %1 at %2:%3 did not create the object within %4 ms")
                   .arg(admission.clsid, admission.host)
                   .arg(admission.port)
                   .arg(m_settings.handshakeMs),
               PeerLog::Reason::ServerUnavailable);
        return;
    }
    if (!m_client.sendAll(FrameDecoder::header(static_cast<std::uint32_t>(answer.size())), answer,
                          m_settings.frameMs))
        return;
    try {
        const Message reply = Message::decode(answer);
        if (reply.kind != Message::Kind::Reply || Failed(reply.reply.hresult))
            return; // the client has the server's refusal; nothing more to relay
    } catch (const DecodeError&) {
        return;
    }
    std::thread back([this, &serverDecoder] {
        pump(m_server, serverDecoder, m_client, false);
        close();
    });
    pump(m_client, clientDecoder, m_server, true);
    close();
    back.join();
}

void RelaySession::run()
{
    try {
        handshakeAndRelay();
    } catch (const std::exception& e) {
        drop(PeerLog::Reason::SessionFailed,
             QStringLiteral("session failed: %1").arg(QString::fromUtf8(e.what())));
    }
    close();
}

} // namespace nv::relay
