// Unix stream socket with descriptor passing; see LocalSocket.h.
#include "comserver/LocalSocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

namespace nv::com {

namespace {

// poll() that survives signals; returns poll's result.
int pollFor(int fd, short events, int timeoutMs)
{
    // After a signal the remaining time is recomputed, so signals never stretch the wait: 500 ms
    // with a signal at 200 ms polls again for 300 ms. A negative timeout stays negative and waits
    // without limit.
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

// SO_PEERCRED reports the credentials of the process that made the connection. A closed socket (fd
// < 0) yields false without a system call.
bool peerCredentials(int fd, ucred* credentials)
{
    socklen_t len = sizeof *credentials;
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, credentials, &len) == 0;
}

} // namespace

LocalSocket::LocalSocket(int fd) : m_fd(fd) {}

LocalSocket::~LocalSocket()
{
    close();
}

// The source is left at -1 so its destructor closes nothing, and only one object owns the
// descriptor.
LocalSocket::LocalSocket(LocalSocket&& other) noexcept : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept
{
    // Without this guard, self-assignment would close the descriptor it means to keep.
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

LocalSocket LocalSocket::connectTo(const QString& path, int timeoutMs, QString* error)
{
    auto failed = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("cannot connect to %1: %2").arg(path, why);
        return LocalSocket();
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    if (name.isEmpty() || name.size() >= qsizetype(sizeof address.sun_path))
        return failed(
            QStringLiteral("the path is empty or longer than %1 bytes").arg(sizeof address.sun_path - 1));
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    // Wrapped at once, so every failure return below closes the descriptor through the destructor.
    LocalSocket socket(fd);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The socket is non-blocking so that connect can be bounded by timeoutMs: wait until it is
    // writable, then SO_ERROR holds the connect's own result.
    if (r < 0 && errno == EINPROGRESS) {
        // A timeout and a failed poll are both reported as no answer.
        if (pollFor(fd, POLLOUT, timeoutMs) <= 0)
            return failed(QStringLiteral("no answer within %1 ms").arg(timeoutMs));
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        r = soError == 0 ? 0 : -1;
        // Carries the connect's error into errno so the message below names the real reason.
        errno = soError;
    }
    if (r < 0)
        // EAGAIN: the server's backlog is full; it is as busy as one that does not answer.
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
    return socket;
}

qint64 LocalSocket::peerUid() const
{
    ucred credentials{};
    // -1 when the socket is closed or the query fails; uid 0 is a real value, so callers must test
    // for -1.
    return peerCredentials(m_fd, &credentials) ? qint64(credentials.uid) : -1;
}

qint64 LocalSocket::peerPid() const
{
    ucred credentials{};
    return peerCredentials(m_fd, &credentials) ? qint64(credentials.pid) : -1;
}

// Sends until every byte is out. An empty array sends nothing, not even the descriptor, and
// returns true.
bool LocalSocket::sendAll(const QByteArray& bytes, int descriptor, int timeoutMs)
{
    if (m_fd < 0)
        return false;
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        iovec part{const_cast<char*>(bytes.constData() + sent), size_t(bytes.size() - sent)};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // The descriptor rides only the first sendmsg, which lands on the message's first bytes,
        // as HandOff.h requires.
        if (descriptor >= 0 && sent == 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
        }
        // MSG_NOSIGNAL turns a vanished peer into a failed send instead of SIGPIPE. MSG_DONTWAIT
        // lets the poll below bound each wait.
        const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // timeoutMs limits each wait for room separately, not the whole send.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && pollFor(m_fd, POLLOUT, timeoutMs) > 0)
                continue;
            return false;
        }
        sent += n;
    }
    return true;
}

qsizetype LocalSocket::receive(char* buffer, qsizetype size, int timeoutMs, int* descriptor)
{
    if (m_fd < 0)
        return Error;
    // A negative timeout skips the poll and blocks in recvmsg itself.
    if (timeoutMs >= 0) {
        const int p = pollFor(m_fd, POLLIN, timeoutMs);
        if (p == 0)
            return TimedOut;
        if (p < 0)
            return Error;
    }
    for (;;) {
        iovec part{buffer, size_t(size)};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // Room for a few descriptors, so that a peer sending more than one cannot leave any open here
        // unseen: whatever does not fit is closed by the kernel (MSG_CTRUNC).
        alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))];
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec, so they are not inherited by
        // programs this process starts.
        const ssize_t n = ::recvmsg(m_fd, &message, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error;
        }
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            // The number of descriptors in this control message.
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                // Only the first descriptor is kept, and only when the caller's slot is still -1;
                // every other one is closed, which is what HandOff::read relies on across reads.
                if (descriptor && *descriptor < 0)
                    *descriptor = fd;
                else
                    ::close(fd);
            }
        }
        // End of stream is reported only after the control messages are handled, so descriptors
        // arriving with it are still closed or kept.
        if (n == 0)
            return Closed;
        return n;
    }
}

void LocalSocket::shutdown()
{
    // Unlike close(), this keeps the descriptor; a read blocked on it in another thread then sees
    // end of stream.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void LocalSocket::close()
{
    // Setting -1 makes repeated calls, the destructor and move-assignment close the descriptor at
    // most once.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace nv::com
