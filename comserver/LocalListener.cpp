// Listening Unix socket in a private folder; see LocalListener.h.
#include "comserver/LocalListener.h"

#include <QDir>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace nv::com {

namespace {

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

LocalListener::~LocalListener()
{
    close();
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

QString LocalListener::privateFolder(QString* error)
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QStringLiteral("/tmp");
    const QString folder = QStringLiteral("%1/nvsoft-%2").arg(base).arg(::getuid());
    const QByteArray name = folder.toLocal8Bit();
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot make the folder %1: %2").arg(folder, errnoText());
        return QString();
    }
    // lstat, not stat: a link planted in our place must not lead us into someone else's folder.
    struct stat info
    {
    };
    if (::lstat(name.constData(), &info) != 0) {
        *error = QStringLiteral("cannot look at the folder %1: %2").arg(folder, errnoText());
        return QString();
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        *error =
            QStringLiteral("%1 is not a folder of this user closed to all others; remove it").arg(folder);
        return QString();
    }
    return folder;
}

bool LocalListener::listen(QString* error)
{
    static std::atomic<int> next{0};
    const QString folder = privateFolder(error);
    if (folder.isEmpty())
        return false;
    // A process that was killed left its socket behind; the number in the name says whose it was.
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.sock")}, QDir::System | QDir::Files);
    for (const QString& name : names) {
        bool ok = false;
        const pid_t pid = name.section(QLatin1Char('-'), 0, 0).toInt(&ok);
        if (ok && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            ::unlink(QString(folder + QLatin1Char('/') + name).toLocal8Bit().constData());
    }
    // A random part besides the process number: a later process that gets the same number (after
    // this one was killed and left its "Handoff" in a registry) never listens at this path again.
    const quint64 random = QRandomGenerator::system()->generate64();
    return listenAt(QStringLiteral("%1/%2-%3-%4.sock")
                        .arg(folder)
                        .arg(::getpid())
                        .arg(next++)
                        .arg(random, 16, 16, QLatin1Char('0')),
                    error);
}

bool LocalListener::listenAt(const QString& path, QString* error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    if (name.isEmpty() || name.size() >= qsizetype(sizeof address.sun_path)) {
        *error = QStringLiteral("cannot listen at %1: the path is longer than %2 bytes")
                     .arg(path)
                     .arg(sizeof address.sun_path - 1);
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QStringLiteral("cannot open a socket for %1: %2").arg(path, errnoText());
        return false;
    }
    // A file left by a process of the same number that died is in the way.
    ::unlink(name.constData());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(name.constData(), 0600) != 0 || ::listen(fd, 128) != 0) {
        *error = QStringLiteral("cannot listen at %1: %2").arg(path, errnoText());
        ::close(fd);
        ::unlink(name.constData());
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return true;
}

LocalSocket LocalListener::accept(int timeoutMs)
{
    while (m_fd >= 0 && !m_closing.load()) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, m_wakeFd >= 0 ? 2 : 1, timeoutMs);
        if (r == 0)
            return LocalSocket();
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return LocalSocket();
        }
        if (m_closing.load() || (fds[1].revents & POLLIN))
            return LocalSocket();
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                return LocalSocket(fd);
            if (errno == EMFILE || errno == ENFILE)
                ::poll(nullptr, 0, 50);
        }
    }
    return LocalSocket();
}

void LocalListener::close()
{
    if (m_closing.exchange(true))
        return;
    if (m_fd >= 0)
        ::unlink(m_path.toLocal8Bit().constData());
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

} // namespace nv::com
