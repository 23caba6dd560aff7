// Blocking TCP socket with time limits; see TcpSocket.h.
#include "comserver/TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>

namespace nv::com {

namespace {

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// poll() that survives signals; returns poll's result.
int pollFor(int fd, short events, int timeoutMs)
{
    // The deadline is fixed once, so a signal does not restart the full wait: with 500 ms and a
    // signal after 200 ms, the next poll gets about 300 ms. A negative timeout stays as it is and
    // waits without limit.
    pollfd p{fd, events, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r >= 0 || errno != EINTR)
            return r;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            timeoutMs = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

} // namespace

// Options are set only on a valid descriptor, and their results are not checked. With the values
// in the header, a silent peer is dropped after 60 + 6 * 10 = 120 seconds.
TcpSocket::TcpSocket(int fd) : m_fd(fd)
{
    if (m_fd >= 0) {
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Keep-alive: a peer that vanished without a close (a till switched off, a cable pulled)
        // is found within KeepAliveIdleS + KeepAliveCount * KeepAliveIntervalS seconds, and the
        // thread waiting on it is freed.
        ::setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        int idle = KeepAliveIdleS, interval = KeepAliveIntervalS, count = KeepAliveCount;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    }
}

TcpSocket::~TcpSocket()
{
    close();
}

// The source is left at -1 so its destructor closes nothing.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept
{
    // Guards against self-move, which would otherwise close the descriptor it then keeps.
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

TcpSocket TcpSocket::connectTo(const QString& host, std::uint16_t port, int timeoutMs, QString* error)
{
    const QString where = host + QLatin1Char(':') + QString::number(port);
    // AF_UNSPEC lets the lookup return IPv4 and IPv6 addresses. Each is tried in order, and only
    // the last failure is reported.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc =
        ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
    if (rc != 0 || !found) {
        if (error)
            *error =
                QStringLiteral("cannot resolve %1: %2").arg(host, QString::fromLocal8Bit(::gai_strerror(rc)));
        return TcpSocket();
    }
    QString lastError = QStringLiteral("no address");
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errnoText(errno);
            continue;
        }
        // The connect runs non-blocking so the time limit can apply. Each address gets the whole
        // timeoutMs of its own, and on success the original blocking flags are put back.
        const int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r < 0 && errno == EINPROGRESS) {
            const int p = pollFor(fd, POLLOUT, timeoutMs);
            if (p == 0) {
                lastError = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
                ::close(fd);
                continue;
            }
            // After the socket turns writable, SO_ERROR holds the outcome of the connect; copying
            // it into errno lets the common failure path below describe it.
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            r = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (r < 0) {
            lastError = errnoText(errno);
            ::close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        ::freeaddrinfo(found);
        return TcpSocket(fd);
    }
    ::freeaddrinfo(found);
    if (error)
        *error = QStringLiteral("cannot connect to %1: %2").arg(where, lastError);
    return TcpSocket();
}

qsizetype TcpSocket::receive(char* buffer, qsizetype size, int timeoutMs)
{
    if (m_fd < 0)
        return Error;
    // No time at all: one look without waiting, and no poll() before it.
    const int flags = timeoutMs == 0 ? MSG_DONTWAIT : 0;
    // A positive limit waits in poll() first. A negative one goes straight to a blocking recv(),
    // bounded only by setReceiveTimeLimit() when that was called.
    if (timeoutMs > 0) {
        const int p = pollFor(m_fd, POLLIN, timeoutMs);
        if (p == 0)
            return TimedOut;
        if (p < 0)
            return Error;
    }
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, static_cast<size_t>(size), flags);
        if (n > 0)
            return n;
        if (n == 0)
            return Closed;
        if (errno == EINTR)
            continue;
        // Without MSG_DONTWAIT only the receive time limit ends the read this way.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return TimedOut;
        return Error;
    }
}

bool TcpSocket::setReceiveTimeLimit(int ms)
{
    if (m_fd < 0)
        return false;
    timeval limit{};
    // Split into seconds and microseconds: 1500 ms gives 1 s and 500000 microseconds, and 0 clears
    // the limit.
    limit.tv_sec = ms / 1000;
    limit.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

bool TcpSocket::sendAll(const QByteArray& first, const QByteArray& second, int timeoutMs)
{
    if (m_fd < 0)
        return false;
    // Both parts go out through one sendmsg() call, so header and payload leave together without
    // being copied into one buffer.
    iovec parts[2];
    parts[0] = {const_cast<char*>(first.constData()), static_cast<size_t>(first.size())};
    parts[1] = {const_cast<char*>(second.constData()), static_cast<size_t>(second.size())};
    int index = 0;
    // An empty first part is skipped; with both parts empty the loop ends without sending and the
    // call succeeds.
    if (parts[0].iov_len == 0)
        index = 1;
    while (index < 2) {
        if (parts[index].iov_len == 0) {
            ++index;
            continue;
        }
        msghdr message{};
        message.msg_iov = &parts[index];
        message.msg_iovlen = static_cast<size_t>(2 - index);
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. MSG_DONTWAIT turns a full buffer
        // into EAGAIN, so the wait goes through poll() with timeoutMs. The limit restarts with
        // each stall, so a peer that keeps taking some bytes is never cut off.
        const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A poll that times out or fails ends the write; what was already sent stays sent.
                if (pollFor(m_fd, POLLOUT, timeoutMs) <= 0)
                    return false;
                continue;
            }
            return false;
        }
        // Consumes the written count across parts: with parts of 10 and 100 bytes and 25 written,
        // the first part is done and 15 remain. The second part then resumes at offset 15 with 85
        // bytes left.
        auto written = static_cast<size_t>(n);
        while (index < 2 && written >= parts[index].iov_len) {
            written -= parts[index].iov_len;
            parts[index].iov_len = 0;
            ++index;
        }
        if (index < 2) {
            parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + written;
            parts[index].iov_len -= written;
        }
    }
    return true;
}

qsizetype TcpSocket::sendNow(const QByteArray& first, const QByteArray& second)
{
    if (m_fd < 0)
        return Error;
    iovec parts[2];
    parts[0] = {const_cast<char*>(first.constData()), static_cast<size_t>(first.size())};
    parts[1] = {const_cast<char*>(second.constData()), static_cast<size_t>(second.size())};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    for (;;) {
        // One non-blocking attempt. A partial write returns its count, and the caller keeps track
        // of the rest.
        const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        // A full send buffer is reported as 0 bytes, not as an error.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return Error;
    }
}

void TcpSocket::shutdown()
{
    // SHUT_RDWR ends the connection but keeps the descriptor, so its number cannot be reused by
    // another open while a second thread still holds it. A blocked receive() then sees Closed.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void TcpSocket::close()
{
    // Reset to -1 so a second close or the destructor does nothing.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

QString TcpSocket::peerText() const
{
    sockaddr_storage address{};
    socklen_t len = sizeof address;
    if (m_fd < 0 || ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&address), &len) != 0)
        return QStringLiteral("(unknown peer)");
    char host[INET6_ADDRSTRLEN] = {};
    std::uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    // IPv6 addresses are not bracketed, as in "::1:5000"; a family other than IPv4 or IPv6 gives
    // ":0".
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(host)).arg(port);
}

std::uint16_t TcpSocket::localPort() const
{
    sockaddr_storage address{};
    socklen_t len = sizeof address;
    // 0 stands for no port: an invalid socket, a failed lookup or an unknown family.
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &len) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

} // namespace nv::com
