// Listening socket with a wake-up for close(); see TcpListener.h.
#include "comserver/TcpListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nv::com {

// Sets the closing flag and wakes a thread blocked in accept() before the descriptors it polls are
// closed.
TcpListener::~TcpListener()
{
    close();
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool TcpListener::listen(const QString& address, std::uint16_t port, QString* error, int* errorCode)
{
    // Shared failure path: it reads errno before any string work can change it, and reports
    // through whichever out-pointers are given. It also closes the socket, so isListening() is
    // false afterwards.
    auto failed = [&](const QString& step) {
        const int code = errno;
        if (errorCode)
            *errorCode = code;
        if (error)
            *error = QStringLiteral("cannot %1 %2:%3: %4")
                         .arg(step, address)
                         .arg(port)
                         .arg(QString::fromLocal8Bit(std::strerror(code)));
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    };
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    // Only a numeric IPv4 address is accepted; a host name fails here with EINVAL.
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &in.sin_addr) != 1) {
        errno = EINVAL;
        return failed(QStringLiteral("use the address"));
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return failed(QStringLiteral("open a socket for"));
    int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0)
        return failed(QStringLiteral("listen on"));
    if (::listen(m_fd, 128) != 0)
        return failed(QStringLiteral("listen on"));
    // With port 0 the system chose the port, and reading it back is what port() reports.
    socklen_t len = sizeof in;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&in), &len);
    m_port = ntohs(in.sin_port);
    // If the event descriptor cannot be made it stays -1, and accept() polls only the listening
    // socket.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return true;
}

TcpSocket TcpListener::accept()
{
    while (m_fd >= 0 && !m_closing.load()) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, m_wakeFd >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return TcpSocket();
        }
        // A close is checked before a pending connection, so it wins even when a peer is waiting.
        if (m_closing.load() || (fds[1].revents & POLLIN))
            return TcpSocket();
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                return TcpSocket(fd);
            // A peer that gave up before we took it, or no descriptors left: try again. The short
            // pause keeps a descriptor shortage from spinning.
            if (errno == EMFILE || errno == ENFILE)
                ::poll(nullptr, 0, 50);
        }
    }
    return TcpSocket();
}

void TcpListener::close()
{
    // Only the first call writes to the event descriptor. It is never read back, so it stays
    // readable and every later accept() returns at once.
    if (m_closing.exchange(true))
        return;
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

} // namespace nv::com
