// The operation log; see OperLog.h.
#include "foundation/core/OperLog.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/CoreLog.h"
#include "foundation/core/DateTimeText.h"
#include "foundation/core/FileError.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace nv {
namespace {

void report(const QString& path, const QString& reason)
{
    qCWarning(lcCore).noquote() << QStringLiteral("operation log %1: %2").arg(path, reason);
}

bool appendEntry(const QString& path, const QByteArray& entry)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        report(path, QStringLiteral("cannot open: ") + FileError::systemText(errno));
        return false;
    }
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool ok = true;
    const char* p = entry.constData();
    qsizetype left = entry.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            report(path, QStringLiteral("cannot write: ") + FileError::systemText(n < 0 ? errno : EIO));
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    ::close(fd); // releases the lock
    return ok;
}

} // namespace

QByteArray operLogEntry(const QString& text, const QDateTime& when)
{
    return EncodeAnsi(QStringLiteral("---------") + DateTimeText(when) + QStringLiteral("-----------\r\n") +
                      text + QStringLiteral("\r\n"));
}

bool writeOperLogAt(const QString& folder, const QString& text, const QDateTime& when)
{
    QString path;
    try {
        const QString dir = AppFile(folder);
        QDir().mkpath(dir);
        path = AppFile(
            folder +
            (folder.isEmpty() || folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/'))
                 ? QString()
                 : QStringLiteral("\\")) +
            QStringLiteral("Oper_Log.txt"));
        return appendEntry(path, operLogEntry(text, when));
    } catch (const std::exception& e) {
        report(path, QString::fromLocal8Bit(e.what()));
    }
    return false;
}

bool WriteOperLog(const QString& folder, const QString& text)
{
    return writeOperLogAt(folder, text, QDateTime::currentDateTime());
}

} // namespace nv
