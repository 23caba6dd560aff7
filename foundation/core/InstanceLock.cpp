// Named single-holder lock on a file in AppDir/run; see InstanceLock.h.
#include "foundation/core/InstanceLock.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/FileError.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace nv {

InstanceLock::InstanceLock(const QString& name)
{
    QString safe = name;
    // Slashes and backslashes become underscores so the name cannot leave run/, e.g. "a/b" gives
    // "run/a_b.lock"; an empty name or one starting with '.' gets a leading '_'.
    safe.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    if (safe.isEmpty() || safe.startsWith(QLatin1Char('.')))
        safe.prepend(QLatin1Char('_'));
    m_path = AppDir() + QStringLiteral("run/") + safe + QStringLiteral(".lock");
}

InstanceLock::~InstanceLock()
{
    unlock();
}

bool InstanceLock::tryLock()
{
    // Already held: returns true without opening the file again.
    if (m_fd >= 0)
        return true;
    QDir().mkpath(AppDir() + QStringLiteral("run"));
    const int fd = ::open(m_path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileError(m_path, QStringLiteral("cannot create lock file: ") + FileError::systemText(errno));
    int rc;
    // LOCK_NB makes this return at once rather than wait; only an interrupted call is retried.
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        // Another holder has the lock: false, not an exception.
        if (error == EWOULDBLOCK)
            return false;
        throw FileError(m_path, QStringLiteral("cannot lock: ") + FileError::systemText(error));
    }
    // The lock lasts as long as this descriptor stays open, until unlock() or the destructor.
    m_fd = fd;
    return true;
}

void InstanceLock::unlock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace nv
