// Session and machine control, real or dry-run; see SystemControl.h.
#include "foundation/core/SystemControl.h"
#include "foundation/core/CoreLog.h"

#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace nv {
namespace {

// Guards only gForTesting; the environment variable is read without it.
std::mutex gMutex;
// When non-null, current() hands out this instance instead of building one from
// NVSOFT_SYSTEM_CONTROL.
std::shared_ptr<SystemControl> gForTesting;

// Appends each request to a file; several test processes may share one file, so each line is one
// locked append.
class DryRunSystemControl : public SystemControl
{
public:
    // An empty file name means requests are only logged, never written to a file.
    explicit DryRunSystemControl(QString file) : m_file(std::move(file)) {}
    void request(Request request) override
    {
        const QByteArray line = requestName(request).toUtf8() + '\n';
        // The name is empty for the settings "dry-run" and "dry-run:", since current() passes
        // everything after the eighth character.
        if (m_file.isEmpty()) {
            qCInfo(lcCore).noquote() << "system control (dry run):" << requestName(request);
            return;
        }
        // The file is opened and closed per request, so no descriptor is held between calls.
        // O_APPEND makes every write land at the current end even when other processes append too,
        // and O_CREAT with 0600 makes the file on first use.
        const int fd =
            ::open(m_file.toLocal8Bit().constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        // On failure the request is reported and dropped; it is never carried out for real.
        if (fd < 0) {
            qCWarning(lcCore).noquote() << QStringLiteral("system control dry-run file %1: %2")
                                               .arg(m_file, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        ::flock(fd, LOCK_EX);
        // The exclusive lock lasts until close() releases it, and the whole line goes out in one
        // write, so lines from several processes do not interleave.
        if (::write(fd, line.constData(), static_cast<size_t>(line.size())) != line.size())
            qCWarning(lcCore).noquote() << QStringLiteral("system control dry-run file %1: %2")
                                               .arg(m_file, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
    }

private:
    QString m_file;
};

// NVSOFT_SYSTEM_CONTROL holds a value we do not know: report and drop every request.
class RefusingSystemControl : public SystemControl
{
public:
    // The unrecognised setting is kept only to quote it in each warning.
    explicit RefusingSystemControl(QString setting) : m_setting(std::move(setting)) {}
    void request(Request request) override
    {
        qCWarning(lcCore).noquote() << QStringLiteral(
                                           "NVSOFT_SYSTEM_CONTROL=%1 is not understood; %2 request dropped")
                                           .arg(m_setting, requestName(request));
    }

private:
    QString m_setting;
};

class RealSystemControl : public SystemControl
{
public:
    void request(Request request) override
    {
        // The user id and session id are read at each request, not when the object is built.
        const QString uid = QString::number(::getuid());
        const QString session = qEnvironmentVariable("XDG_SESSION_ID");
        switch (request) {
        case Request::PowerOff:
            run(QStringLiteral("systemctl"), {QStringLiteral("poweroff")});
            break;
        case Request::Reboot:
            run(QStringLiteral("systemctl"), {QStringLiteral("reboot")});
            break;
        case Request::LogOff:
            // Plain log-off ends only this session when XDG_SESSION_ID is set; without it, it
            // falls back to ending every session of the user, the same as the forced request.
            if (!session.isEmpty())
                run(QStringLiteral("loginctl"), {QStringLiteral("terminate-session"), session});
            else
                run(QStringLiteral("loginctl"), {QStringLiteral("terminate-user"), uid});
            break;
        case Request::LogOffForced:
            run(QStringLiteral("loginctl"), {QStringLiteral("terminate-user"), uid});
            break;
        }
    }

private:
    static void run(const QString& program, const QStringList& args)
    {
        // startDetached does not wait, so only a failure to start the program is reported; whether
        // systemctl or loginctl then succeeds is never seen.
        if (!QProcess::startDetached(program, args))
            qCWarning(lcCore).noquote() << "cannot run" << program;
    }
};

} // namespace

QString SystemControl::requestName(Request request)
{
    switch (request) {
    case Request::LogOff:
        return QStringLiteral("logoff");
    case Request::LogOffForced:
        return QStringLiteral("logoff-force");
    case Request::PowerOff:
        return QStringLiteral("poweroff");
    case Request::Reboot:
        return QStringLiteral("reboot");
    }
    // Reached only for a value outside the four enumerators, which gives an empty name.
    return {};
}

std::shared_ptr<SystemControl> SystemControl::current()
{
    {
        // Returning a copy of the shared pointer keeps the testing instance alive for the caller
        // even if setForTesting replaces it meanwhile.
        std::lock_guard lock(gMutex);
        if (gForTesting)
            return gForTesting;
    }
    // Without a testing instance, each call builds a new object from the variable's current value.
    const QString setting = qEnvironmentVariable("NVSOFT_SYSTEM_CONTROL");
    if (setting.isEmpty() || setting == QLatin1String("real"))
        return std::make_shared<RealSystemControl>();
    // For example "dry-run:/tmp/requests" gives the file "/tmp/requests"; mid(8) skips "dry-run:".
    if (setting.startsWith(QLatin1String("dry-run")))
        return std::make_shared<DryRunSystemControl>(setting.mid(8));
    // A misspelt setting must not turn a test run into a real shutdown.
    return std::make_shared<RefusingSystemControl>(setting);
}

void SystemControl::setForTesting(std::shared_ptr<SystemControl> control)
{
    std::lock_guard lock(gMutex);
    gForTesting = std::move(control);
}

std::optional<SystemControl::Request> ExitWindowsRequest(int code)
{
    using Request = SystemControl::Request;
    // For example code 5 gives LogOff, while codes 0, 6 and -1 give no request.
    switch (code) {
    case 1:
        return Request::LogOffForced;
    case 2:
    case 5:
        return Request::LogOff;
    case 3:
        return Request::PowerOff;
    case 4:
        return Request::Reboot;
    default:
        return std::nullopt;
    }
}

// Unknown codes do nothing; known ones go to whichever layer current() selects at this moment.
void ExitWindowsBy(int code)
{
    // Windows needed the shutdown privilege enabled first; here the system's own policy decides
    // whether our user may power off or end a session, so there is nothing to enable.
    if (const auto request = ExitWindowsRequest(code))
        SystemControl::current()->request(*request);
}

} // namespace nv
