// Process lookup, kill and start by executable name through /proc; see ProcessControl.h.
#include "foundation/core/ProcessControl.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/CoreLog.h"
#include "foundation/core/StartSwitch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nv {
namespace {

QString withoutExe(const QString& name)
{
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        return name.left(name.size() - 4);
    return name;
}

// Only a to z fold: other characters, Chinese ones included, must be equal as they are.
QString foldAscii(const QString& s)
{
    QString out = s;
    for (QChar& c : out)
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(c.unicode() - 'a' + 'A');
    return out;
}

QByteArray readSmallFile(const QByteArray& path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

struct ProcessName
{
    QString full; // full executable path, or argv[0]
    QString base;
};

// The name of process `pid`, or nothing when it is gone, a zombie or a kernel thread.
std::optional<ProcessName> processName(pid_t pid)
{
    const QByteArray dir = "/proc/" + QByteArray::number(pid);
    // The state follows the last ')' of the stat line (the command name may hold anything).
    const QByteArray stat = readSmallFile(dir + "/stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return std::nullopt;
    const char state = stat.at(close + 2);
    if (state == 'Z' || state == 'X' || state == 'x')
        return std::nullopt;
    ProcessName name;
    char target[4096];
    const ssize_t n = ::readlink(QByteArray(dir + "/exe").constData(), target, sizeof target - 1);
    if (n > 0) {
        name.full = QString::fromLocal8Bit(target, static_cast<int>(n));
        // A program file replaced while it runs reads "path (deleted)".
        if (name.full.endsWith(QLatin1String(" (deleted)")))
            name.full.chop(10);
    } else {
        const QByteArray cmdline = readSmallFile(dir + "/cmdline");
        const qsizetype end = cmdline.indexOf('\0');
        name.full = QString::fromLocal8Bit(end < 0 ? cmdline : cmdline.left(end));
    }
    if (name.full.isEmpty())
        return std::nullopt;
    name.base = name.full.mid(name.full.lastIndexOf(QLatin1Char('/')) + 1);
    return name;
}

// glibc's pidfd header of this release lacks C linkage for C++, so the system calls are made directly.
int openPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int sendSignal(int pidfd, int signal)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

bool nameMatches(const ProcessName& name, const QString& exeName)
{
    return exeNamesMatch(name.base, exeName) || exeNamesMatch(name.full, exeName);
}

bool ownedByUs(pid_t pid)
{
    struct stat st
    {
    };
    const QByteArray dir = "/proc/" + QByteArray::number(pid);
    return ::stat(dir.constData(), &st) == 0 && st.st_uid == ::geteuid();
}

template <typename Visit> void forEachProcess(Visit visit)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return; // no process list: nothing counts as running
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        if (!visit(static_cast<pid_t>(pid)))
            break;
    }
    ::closedir(proc);
}

// Milliseconds since process `pid` started: its start in clock ticks after boot (field 22 of its stat
// line) against the machine's uptime.
qint64 processAgeMs(pid_t pid)
{
    const QByteArray stat = readSmallFile("/proc/" + QByteArray::number(pid) + "/stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    // Fields after the command name start with the state, field 3; the start time is field 22.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    constexpr int kStartTimeIndex = 22 - 3;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (fields.size() <= kStartTimeIndex || ticksPerSecond <= 0)
        return -1;
    bool ok = false;
    const qulonglong startTicks = fields.at(kStartTimeIndex).toULongLong(&ok);
    const QList<QByteArray> uptime = readSmallFile("/proc/uptime").split(' ');
    bool uptimeOk = false;
    const double uptimeSeconds = uptime.isEmpty() ? 0 : uptime.first().toDouble(&uptimeOk);
    if (!ok || !uptimeOk)
        return -1;
    const auto startedMs = static_cast<qint64>(startTicks * 1000 / static_cast<qulonglong>(ticksPerSecond));
    return std::max<qint64>(0, static_cast<qint64>(uptimeSeconds * 1000) - startedMs);
}

// Waits up to `ms` for the process behind `pidfd` to end; whether it did.
bool waitForEnd(int pidfd, int ms)
{
    QElapsedTimer timer;
    timer.start();
    pollfd wait{pidfd, POLLIN, 0};
    for (;;) {
        const int left = static_cast<int>(std::max<qint64>(0, ms - timer.elapsed()));
        const int ready = ::poll(&wait, 1, left);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

QString programPath(const QString& exeName)
{
    const QString asGiven = appFile(exeName);
    if (QFileInfo::exists(asGiven))
        return asGiven;
    const QString plain = appFile(withoutExe(exeName));
    return QFileInfo::exists(plain) ? plain : asGiven;
}

} // namespace

bool exeNamesMatch(const QString& a, const QString& b)
{
    return !a.isEmpty() && foldAscii(withoutExe(a)) == foldAscii(withoutExe(b));
}

QList<pid_t> findProcesses(const QString& exeName, bool ownOnly)
{
    QList<pid_t> pids;
    forEachProcess([&](pid_t pid) {
        if (ownOnly && !ownedByUs(pid))
            return true;
        const std::optional<ProcessName> name = processName(pid);
        if (name && nameMatches(*name, exeName))
            pids << pid;
        return true;
    });
    return pids;
}

QSet<QString> runningPrograms(const QStringList& exeNames)
{
    QSet<QString> running;
    const qsizetype wanted = QSet<QString>(exeNames.begin(), exeNames.end()).size();
    forEachProcess([&](pid_t pid) {
        const std::optional<ProcessName> name = processName(pid);
        if (name)
            for (const QString& exeName : exeNames)
                if (nameMatches(*name, exeName))
                    running.insert(exeName);
        return running.size() < wanted;
    });
    return running;
}

QList<ProcessDetails> processDetails(const QString& exeName)
{
    QList<ProcessDetails> found;
    forEachProcess([&](pid_t pid) {
        const std::optional<ProcessName> name = processName(pid);
        if (name && nameMatches(*name, exeName))
            found << ProcessDetails{pid, name->full, ownedByUs(pid), processAgeMs(pid)};
        return true;
    });
    return found;
}

bool ProcessExists(const QString& exeName)
{
    bool found = false;
    forEachProcess([&](pid_t pid) {
        const std::optional<ProcessName> name = processName(pid);
        found = name && nameMatches(*name, exeName);
        return !found;
    });
    return found;
}

StopResult StopProcessByName(const QString& exeName, pid_t except, int graceMs)
{
    StopResult result;
    forEachProcess([&](pid_t pid) {
        if ((except != 0 && pid == except) || !ownedByUs(pid))
            return true;
        std::optional<ProcessName> name = processName(pid);
        if (!name || !nameMatches(*name, exeName))
            return true;
        const int pidfd = openPidfd(pid);
        if (pidfd < 0)
            return true; // ended meanwhile
        // The pid may have been reused between the scan and the open; the pidfd now pins the
        // process, so check once more that it is the one we mean.
        name = processName(pid);
        if (!name || !nameMatches(*name, exeName) || !ownedByUs(pid)) {
            ::close(pidfd);
            return true;
        }
        result.pid = pid;
        result.outcome = StopResult::Ended;
        if (sendSignal(pidfd, SIGTERM) == 0 && !waitForEnd(pidfd, std::max(0, graceMs))) {
            result.outcome = StopResult::Killed;
            if (sendSignal(pidfd, SIGKILL) == 0 && !waitForEnd(pidfd, 1000))
                result.outcome = StopResult::Survived;
        }
        ::close(pidfd);
        return false; // one process per call
    });
    return result;
}

void KillProcessByName(const QString& exeName, pid_t except)
{
    const StopResult stop = StopProcessByName(exeName, except);
    if (stop.outcome == StopResult::Killed || stop.outcome == StopResult::Survived)
        qCWarning(lcCore).noquote()
            << QStringLiteral("%1 (pid %2) did not end within %3 ms of SIGTERM; killed with SIGKILL%4")
                   .arg(exeName)
                   .arg(stop.pid)
                   .arg(StopGraceMs)
                   .arg(stop.outcome == StopResult::Survived ? QStringLiteral(", and it still runs")
                                                             : QString());
}

qint64 launchProgram(const QString& exeName, const QStringList& args)
{
    // Names reach here from settings files and remote commands: only programs of our own folder.
    if (exeName.isEmpty() || exeName.contains(QLatin1Char('/')) || exeName.contains(QLatin1Char('\\')) ||
        exeName == QLatin1String("..") || exeName == QLatin1String(".")) {
        qCWarning(lcCore).noquote()
            << QStringLiteral("refusing to start \"%1\": not a program name of the programs' folder")
                   .arg(exeName);
        return -1;
    }
    const QString path = programPath(exeName);
    qint64 pid = -1;
    if (!QProcess::startDetached(path, args, AppDir(), &pid)) {
        qCWarning(lcCore).noquote() << "cannot start" << path;
        return -1;
    }
    return pid;
}

qint64 launchProgramWithSwitch(const QString& exeName)
{
    return launchProgram(exeName, {QLatin1Char('/') + StartSwitch()});
}

} // namespace nv
