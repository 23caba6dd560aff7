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
#include <unistd.h>

namespace nv {
namespace {

void report(const QString& path, const QString& reason)
{
    qCWarning(lcCore).noquote() << QStringLiteral("operation log %1: %2").arg(path, reason);
}

bool appendEntry(const QString& path, const QByteArray& entry)
{
    // No O_CREAT: a missing file means logging is switched off.
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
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
bool writeBounded(const QString& folder, const QString& text, const QDateTime& when)
{
    QString path;
    try {
        QDir().mkpath(appFile(folder));
        path = logFile(folder);
        return appendEntry(path, operLogEntry(text, when));
    } catch (const std::exception& e) {
        report(path, QString::fromLocal8Bit(e.what()));
    }
    return false;
}

} // namespace

bool writeOperLogAt(const QString& folder, const QString& text, const QDateTime& when)
{
    return writeBounded(folder, logBounded(text), when);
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
    return writeBounded(folder, operLogStatementText(statement, error), QDateTime::currentDateTime());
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
