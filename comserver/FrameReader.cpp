// The reading of a channel's socket by the holder of its role; see FrameReader.h.
#include "comserver/FrameReader.h"

#include "comserver/Channel.h"
#include "comserver/FrameMemory.h"

#include <algorithm>

namespace nv::com {

FrameReader::FrameReader(Channel& channel, std::uint32_t maxFrameBytes, FrameBudget* budget)
    : m_channel(channel), m_decoder(maxFrameBytes, budget), m_readBuffer(64 * 1024, Qt::Uninitialized)
{
}

ReadStep FrameReader::readSome(int timeoutMs)
{
    try {
        // Frames the previous holder read but did not route come first.
        bool routed = false;
        bool heldBack = false;
        if (!drainFrames(&routed, &heldBack))
            return ReadStep::Stopped;
        if (routed)
            return ReadStep::Progress;
        if (heldBack) {
            // The frames left in the decoder are routed before the socket is read again, also when the
            // home thread made room between our two looks and there was no wait: the peer may have
            // sent all it had, and nothing more would end the read.
            return waitForRoom() ? ReadStep::Progress : ReadStep::Stopped;
        }
        int wait = timeoutMs;
        bool frameLimit = false;
        if (m_decoder.midFrame()) {
            // Counted from the frame's first byte, not from the latest read: a peer that trickles its
            // frame byte by byte is closed all the same.
            const int left = ThreadWake::msLeft(frameDeadline());
            if (wait < 0 || left <= wait) {
                wait = left;
                frameLimit = true;
            }
        }
        const qsizetype n = m_channel.m_socket.receive(m_readBuffer.data(), m_readBuffer.size(), wait);
        if (n == TcpSocket::TimedOut) {
            if (!frameLimit)
                return ReadStep::TimedOut;
            m_channel.closeFor(Channel::CloseCause::FrameUnfinished,
                               QStringLiteral("%1 did not complete a frame within %2 ms of its first byte")
                                   .arg(m_channel.m_peer)
                                   .arg(m_channel.m_options.frameTimeoutMs));
            m_decoder.discard();
            return ReadStep::Stopped;
        }
        if (n <= 0) {
            // Also how a close by another thread ends the read: the socket was shut down.
            m_channel.closeFor(Channel::CloseCause::PeerClosed,
                               n == 0 ? QStringLiteral("%1 closed the connection").arg(m_channel.m_peer)
                                      : QStringLiteral("connection to %1 failed").arg(m_channel.m_peer));
            m_decoder.discard();
            return ReadStep::Stopped;
        }
        m_decoder.append(m_readBuffer.constData(), n);
        return drainFrames(&routed, &heldBack) ? ReadStep::Progress : ReadStep::Stopped;
    } catch (const std::exception& e) {
        readFailed(e);
    }
    return ReadStep::Stopped;
}

bool FrameReader::routeBuffered(bool* routed)
{
    bool heldBack = false;
    try {
        return drainFrames(routed, &heldBack);
    } catch (const std::exception& e) {
        readFailed(e);
    }
    return false;
}

void FrameReader::readFailed(const std::exception& e)
{
    if (dynamic_cast<const DecodeError*>(&e))
        m_channel.closeFor(Channel::CloseCause::BadFrame,
                           QStringLiteral("%1 sent a malformed message: %2")
                               .arg(m_channel.m_peer, QString::fromUtf8(e.what())));
    else
        m_channel.close(
            QStringLiteral("reading from %1 failed: %2").arg(m_channel.m_peer, QString::fromUtf8(e.what())));
    m_decoder.discard();
}

ThreadWake::Clock::time_point FrameReader::frameDeadline() const
{
    return m_decoder.frameStartedAt() + std::chrono::milliseconds(m_channel.m_options.frameTimeoutMs);
}

bool FrameReader::drainFrames(bool* routed, bool* heldBack)
{
    for (;;) {
        bool admitted = true;
        {
            std::lock_guard lock(m_channel.m_mutex);
            admitted =
                m_channel.m_options.maxFrameBytesBeforeObject == 0 || m_channel.m_exported.admitsLocked();
            // A home thread that ran a request may have lost the role to the pump meanwhile (6).
            if (m_channel.m_closed || !m_channel.m_role.holdsLocked())
                return false;
            // The rest stays in the decoder until the queue has room (3a); a home thread that reads
            // while it waits inside a request then hands the reading to the pump (readIfReady()).
            if (m_channel.m_role.mayHoldBackLocked() && m_channel.m_queue.fullLocked() &&
                !m_channel.m_pendings.awaitingLocked()) {
                *heldBack = true;
                return true;
            }
        }
        // Before admission, frames are small: a peer that has not created an object spends nothing.
        const std::uint32_t cap = admitted ? m_channel.m_options.maxFrameBytes
                                           : std::min(m_channel.m_options.maxFrameBytes,
                                                      m_channel.m_options.maxFrameBytesBeforeObject);
        m_decoder.setMaxFrameBytes(cap);
        // The decoder forgets the length once it refuses it.
        const std::uint32_t announced = m_decoder.announcedLength();
        const FrameDecoder::Status status = m_decoder.next(m_payload);
        if (status == FrameDecoder::Status::NeedMore)
            return true;
        if (status == FrameDecoder::Status::Oversized) {
            m_channel.closeFor(
                Channel::CloseCause::FrameTooLarge,
                admitted ? QStringLiteral("%1 announced a frame of %2 bytes, above the limit of %3")
                               .arg(m_channel.m_peer)
                               .arg(announced)
                               .arg(cap)
                         : QStringLiteral("%1 announced a frame of %2 bytes before creating an object, "
                                          "above the limit of %3 until then")
                               .arg(m_channel.m_peer)
                               .arg(announced)
                               .arg(cap));
            return false;
        }
        if (status == FrameDecoder::Status::AboveShare) {
            m_channel.closeFor(
                Channel::CloseCause::FrameOverBudget,
                QStringLiteral("%1 announced a frame of %2 bytes, above the %3 bytes one connection may "
                               "hold of the %4 bytes for unfinished frames")
                    .arg(m_channel.m_peer)
                    .arg(announced)
                    .arg(m_channel.m_options.frameBudget->share())
                    .arg(m_channel.m_options.frameBudget->limit()));
            return false;
        }
        if (status == FrameDecoder::Status::OverBudget) {
            m_channel.closeFor(
                Channel::CloseCause::FrameOverBudget,
                QStringLiteral("%1's frame of %2 bytes found no room among the unfinished frames (%3 of "
                               "%4 bytes held), and no other peer held more of them")
                    .arg(m_channel.m_peer)
                    .arg(announced)
                    .arg(m_channel.m_options.frameBudget->held())
                    .arg(m_channel.m_options.frameBudget->limit()));
            return false;
        }
        if (status == FrameDecoder::Status::Empty) {
            m_channel.closeFor(Channel::CloseCause::BadFrame,
                               QStringLiteral("%1 sent an empty frame").arg(m_channel.m_peer));
            return false;
        }
        if (status != FrameDecoder::Status::Frame)
            return false; // discarded: the channel is closed
        *routed = true;
        const qint64 frameBytes = m_payload.size();
        Message message = Message::decode(m_payload, m_channel.m_options.limits);
        m_payload = QByteArray(); // not kept until the next frame
        m_channel.route(std::move(message), frameBytes);
        FrameMemory::released(frameBytes);
    }
}

bool FrameReader::waitForRoom()
{
    std::unique_lock lock(m_channel.m_mutex);
    const auto full = [this] {
        return m_channel.m_role.pumpHoldsLocked() && m_channel.m_queue.fullLocked() &&
               !m_channel.m_pendings.awaitingLocked();
    };
    if (!m_channel.m_closed && full()) {
        const auto since = ThreadWake::Clock::now();
        m_channel.m_queue.setReaderPausedLocked(true);
        m_channel.m_role.pumpWakeup().wait(lock, [&] { return m_channel.m_closed || !full(); });
        m_channel.m_queue.setReaderPausedLocked(false);
        // A frame begun before the pause keeps the time it had left: the wait was ours, not the peer's.
        m_decoder.creditPause(ThreadWake::Clock::now() - since);
    }
    return !m_channel.m_closed;
}

bool FrameReader::canReceiveAnswer() const
{
    if (!m_channel.m_role.threadHoldsUnwatched())
        return false;
    // A frame begun must be complete by its own time, which a read bounded by the tick could pass.
    return m_answerTick != AnswerTick::Refused && !m_decoder.midFrame();
}

ReadStep FrameReader::receiveAnswer()
{
    if (m_answerTick == AnswerTick::Unset) {
        // Set once: the connection's other reads either wait in poll() with a time of their own, or
        // are the reader thread's, which looks again after a tick as after any other wake-up.
        m_answerTick = m_channel.m_socket.setReceiveTimeLimit(Channel::AnswerTickMs) ? AnswerTick::Set
                                                                                     : AnswerTick::Refused;
    }
    if (m_answerTick != AnswerTick::Set)
        return ReadStep::TimedOut;
    return readSome(-1);
}

void FrameReader::limitSleep(ThreadWake::Clock::time_point* until, bool* limited)
{
    if (!m_channel.m_role.threadHolds())
        return;
    if (!m_decoder.midFrame())
        return;
    const auto limit = frameDeadline();
    if (!*limited || limit < *until) {
        *until = limit;
        *limited = true;
    }
}

bool FrameReader::readIfReady(const std::vector<int>& ready)
{
    if (!m_channel.m_role.threadHolds())
        return false;
    const bool readable = std::find(ready.begin(), ready.end(), m_channel.m_socket.fd()) != ready.end();
    const bool overdue = m_decoder.midFrame() && ThreadWake::Clock::now() >= frameDeadline();
    bool routed = false;
    if (readable || overdue) {
        routed = readSome(0) != ReadStep::TimedOut;
    } else if (m_decoder.midFrame()) {
        // Frames read with the request now running, behind it in the same read.
        routeBuffered(&routed);
    }
    m_channel.m_role.handToPumpIfQueueFull();
    return routed;
}

} // namespace nv::com
