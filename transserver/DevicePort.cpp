// A device or file print port; see DevicePort.h.
#include "transserver/DevicePort.h"

#include "transserver/PrintError.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv::trans {

namespace {

// Reads errno, so it has to be called straight after the failing system call, before anything else
// can change errno.
QString reason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

DevicePort::DevicePort(const QString& path, int timeoutMs) : m_path(path), m_timeoutMs(timeoutMs)
{
    const QByteArray name = path.toLocal8Bit();
    struct stat info
    {
    };
    // A path that exists and is not a regular file counts as a device and is opened as it is. A
    // missing path or a regular file counts as a file, which gets O_CREAT and O_TRUNC.
    const bool device = ::stat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode);
    // Non-blocking, so neither the open nor a write can hang on a printer that takes nothing.
    int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (!device)
        flags |= O_CREAT | O_TRUNC;
    // The 0644 mode only matters when O_CREAT makes a new file.
    m_fd = ::open(name.constData(), flags, 0644);
    if (m_fd < 0) {
        const QString why = reason();
        throw PrintError(QStringLiteral("print port %1 cannot be opened: %2%3")
                             .arg(path, why,
                                  errno == EACCES && device
                                      ? QStringLiteral(" (the server's user must be in group lp)")
                                      : QString()));
    }
}

DevicePort::~DevicePort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void DevicePort::write(const QByteArray& bytes)
{
    // One deadline covers the whole buffer, not each piece. For example, with 30000 ms, a device
    // that stalls 25 s halfway leaves 5 s for the rest.
    QDeadlineTimer deadline(m_timeoutMs);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // An interrupted write is retried at once, without polling.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw PrintError(QStringLiteral("writing to print port %1 failed: %2").arg(m_path, reason()));
        // Reached on EAGAIN or on a zero-byte write. It waits for room for at most the time left.
        // Once the deadline has passed it polls with 0, so a port that is still full fails at
        // once.
        pollfd p{m_fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
        if (r == 0)
            throw PrintError(
                QStringLiteral("print port %1 took nothing for %2 ms").arg(m_path).arg(m_timeoutMs));
        // An interrupted poll goes back round the loop to another write.
        if (r < 0 && errno != EINTR)
            throw PrintError(QStringLiteral("waiting for print port %1 failed: %2").arg(m_path, reason()));
    }
}

void DevicePort::close()
{
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    // The descriptor is forgotten before closing, so the destructor never closes it a second time,
    // even when this close throws.
    m_fd = -1;
    // EINTR from close is not reported as a failure.
    if (::close(fd) != 0 && errno != EINTR)
        throw PrintError(QStringLiteral("closing print port %1 failed: %2").arg(m_path, reason()));
}

} // namespace nv::trans
