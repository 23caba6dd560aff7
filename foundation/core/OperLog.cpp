// The operation log; see OperLog.h.
#include "foundation/core/OperLog.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/CoreLog.h"
#include "foundation/core/DateTimeText.h"
#include "foundation/core/FileError.h"
#include "foundation/core/LogText.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {
namespace {

void report(const QString& path, const QString& reason)
{
    qCWarning(lcCore).noquote() << QStringLiteral("operation log %1: %2").arg(path, reason);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Moves the full log (`path`, whose lock the caller holds) to "<path>.1" and puts an empty log in its
// place, without a moment in which `path` is missing. False, with a line, when the folder does not
// allow it; the log is then left as it was.
bool rotate(const QString& path, const struct stat& full)
{
    const QByteArray name = path.toLocal8Bit();
    const QByteArray fresh = name + ".new";
    const QByteArray kept = name + ".1";
    const QByteArray keptTemp = name + ".1.new";
    // Leftovers of a rotation that failed half way.
    ::unlink(fresh.constData());
    ::unlink(keptTemp.constData());
    const int fd = ::open(fresh.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        report(path, QStringLiteral("cannot make a new log to rotate to: ") + FileError::systemText(errno));
        return false;
    }
    // The new log may be read and written by whoever could the old one.
    ::fchmod(fd, full.st_mode & 07777);
    ::close(fd);
    // The full log gets its second name first; then the empty one takes the name in one step.
    if (::link(name.constData(), keptTemp.constData()) != 0 ||
        ::rename(keptTemp.constData(), kept.constData()) != 0 ||
        ::rename(fresh.constData(), name.constData()) != 0) {
        report(path, QStringLiteral("cannot rotate: ") + FileError::systemText(errno));
        ::unlink(fresh.constData());
        ::unlink(keptTemp.constData());
        return false;
    }
    qCInfo(lcCore).noquote() << QStringLiteral("operation log %1: %2 bytes moved to %1.1; a new log begins")
                                    .arg(path)
                                    .arg(full.st_size);
    return true;
}

bool writeAll(const QString& path, int fd, const QByteArray& entry)
{
    const char* p = entry.constData();
    qsizetype left = entry.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            report(path, QStringLiteral("cannot write: ") + FileError::systemText(n < 0 ? errno : EIO));
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool appendEntry(const QString& path, const QByteArray& entry, qint64 limit)
{
    const QByteArray name = path.toLocal8Bit();
    // Another writer may rotate the log between this open and the lock: the file then locked is no
    // longer the log, and the entry goes to the one that is. A few rounds are plenty; each ends
    // with a rotation that made an empty log.
    for (int round = 0; round < 8; ++round) {
        // No O_CREAT: a missing file means logging is switched off.
        const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return false;
            report(path, QStringLiteral("cannot open: ") + FileError::systemText(errno));
            return false;
        }
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat locked = {};
        struct stat named = {};
        if (::fstat(fd, &locked) != 0 || ::stat(name.constData(), &named) != 0 || !sameFile(locked, named)) {
            ::close(fd);
            continue;
        }
        if (locked.st_size > 0 && locked.st_size + entry.size() > limit && rotate(path, locked)) {
            ::close(fd);
            continue;
        }
        const bool ok = writeAll(path, fd, entry);
        ::close(fd); // releases the lock
        return ok;
    }
    report(path, QStringLiteral("the log was replaced under every attempt to write; an entry is lost"));
    return false;
}

QString logFile(const QString& folder)
{
    return appFile(
        folder +
        (folder.isEmpty() || folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/'))
             ? QString()
             : QStringLiteral("\\")) +
        QStringLiteral("Oper_Log.txt"));
}

} // namespace

QByteArray operLogEntry(const QString& text, const QDateTime& when)
{
    return EncodeAnsi(QStringLiteral("---------") + dateTimeText(when) + QStringLiteral("-----------\r\n") +
                      text + QStringLiteral("\r\n"));
}

namespace {

// Writes an entry whose text is bounded already.
bool writeBounded(const QString& folder, const QString& text, const QDateTime& when, qint64 limit)
{
    QString path;
    try {
        QDir().mkpath(appFile(folder));
        path = logFile(folder);
        return appendEntry(path, operLogEntry(text, when), limit);
    } catch (const std::exception& e) {
        report(path, QString::fromLocal8Bit(e.what()));
    }
    return false;
}

} // namespace

bool writeOperLogAt(const QString& folder, const QString& text, const QDateTime& when, qint64 limit)
{
    return writeBounded(folder, logBounded(text), when, limit);
}

bool WriteOperLog(const QString& folder, const QString& text)
{
    return writeOperLogAt(folder, text, QDateTime::currentDateTime());
}

QString operLogStatementText(const QString& statement, const QString& error)
{
    QString text = logBounded(statement);
    if (error.trimmed().isEmpty())
        return text;
    const QStringList lines =
        logBounded(error.trimmed()).split(QRegularExpression(QStringLiteral("\\r\\n|\\r|\\n")));
    for (const QString& line : lines)
        text += QStringLiteral("\r\n-- ") + line;
    return text;
}

bool writeOperLogStatement(const QString& folder, const QString& statement, const QString& error)
{
    return writeBounded(folder, operLogStatementText(statement, error), QDateTime::currentDateTime(),
                        kOperLogLimit);
}

bool operLogIsOn(const QString& folder)
{
    try {
        return QFileInfo::exists(logFile(folder));
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace nv
