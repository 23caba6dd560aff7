// Auto-start records and COM library registration; see AutoRun.h.
#include "foundation/core/AutoRun.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/CoreLog.h"
#include "foundation/core/FileError.h"
#include "foundation/core/IniFile.h"
#include "foundation/core/SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <exception>

#include <unistd.h>

namespace nv {
namespace {

// Reads the link target of /proc/self/exe, so the result is the executable's absolute path; it is
// empty when the link cannot be read.
QString runningExecutable()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString applicationTitle()
{
    // The application name is read only while a QCoreApplication exists; without one, or when the
    // name is empty, the executable's file name stands in, so the Run key and the entry always get
    // a name.
    const QString name = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    return name.isEmpty() ? QFileInfo(runningExecutable()).fileName() : name;
}

// Quoting of an Exec value in a desktop entry: inside double quotes, '"', '`', '$' and '\' are escaped.
QString desktopExecQuoted(const QString& path)
{
    // Each of the four characters gets one backslash in front, so a path such as /opt/a$b becomes
    // /opt/a\$b before the key-file step below.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // In the key file format a backslash is itself escaped once more.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // The whole path sits in double quotes, so a path with blanks stays one argument of Exec.
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString oneLine(QString text)
{
    // A line break in the name would end the Name line and start a new key in the entry, so both
    // CR and LF become blanks.
    return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

void writeEntry(const QString& path, const QString& name, const QString& exe)
{
    // The autostart folder may not exist yet, so it is made first; a failure here shows up as the
    // open failing below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(path, QStringLiteral("cannot write autostart entry: ") + file.errorString());
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + oneLine(name) +
                          QStringLiteral("\nExec=") + desktopExecQuoted(exe) +
                          QStringLiteral("\nX-GNOME-Autostart-enabled=true\n");
    // A failed write or flush throws FileError with Qt's error text, which SetAutoRun turns into
    // its false result.
    if (file.write(entry.toUtf8()) < 0 || !file.flush())
        throw FileError(path, QStringLiteral("cannot write autostart entry: ") + file.errorString());
}

bool desktopSession()
{
    // Set but empty counts as no desktop, so such a session gets the systemd unit instead.
    return !qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP");
}

bool runAsRoot()
{
    return ::geteuid() == 0;
}

QString unitTarget()
{
    // A system unit hangs under multi-user.target, a user unit under default.target; writeUnit and
    // its link both follow this choice.
    return runAsRoot() ? QStringLiteral("multi-user.target") : QStringLiteral("default.target");
}

// A value of a unit file: "%" starts a specifier there, so it is doubled.
QString unitValue(const QString& text)
{
    // For example "50%" becomes "50%%", which systemd reads back as "50%".
    return QString(text).replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// A command path for ExecStart: quoted, with quote, backslash, "$" and "%" escaped.
QString unitExecQuoted(const QString& path)
{
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        // systemd expands "$NAME" in ExecStart, so "$" is doubled; "%" is doubled afterwards by
        // unitValue on the already escaped text.
        if (c == QLatin1Char('$'))
            quoted += QLatin1Char('$');
        quoted += c;
    }
    return QLatin1Char('"') + unitValue(quoted) + QLatin1Char('"');
}

void writeUnit(const QString& dir, const QString& unit, const QString& exe)
{
    // A unit file is line-based, so a line break in the path would cut ExecStart and begin another
    // key; such a path is refused before any file is touched.
    if (exe.contains(QLatin1Char('\n')) || exe.contains(QLatin1Char('\r')))
        throw FileError(exe, QStringLiteral("a program path with a line break cannot go into a unit"));
    const QString path = dir + QLatin1Char('/') + unit;
    QDir().mkpath(dir);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(path, QStringLiteral("cannot write the start-at-boot unit: ") + file.errorString());
    // Description and WorkingDirectory are plain values and only get "%" doubled; ExecStart gets
    // the quoted form.
    const QString text =
        QStringLiteral(
            "# Written by the server console for \"启用开机自动运行服务器\" ([system] IsAutoRun);\n"
            "# removed when that box is cleared.\n"
            "[Unit]\nDescription=Server console %1\nWants=network-online.target\n"
            "After=network-online.target\n\n"
            "[Service]\nType=simple\nExecStart=%2\nWorkingDirectory=%3\n\n"
            "[Install]\nWantedBy=%4\n")
            .arg(unitValue(exe), unitExecQuoted(exe), unitValue(QFileInfo(exe).absolutePath()), unitTarget());
    if (file.write(text.toUtf8()) < 0 || !file.flush())
        throw FileError(path, QStringLiteral("cannot write the start-at-boot unit: ") + file.errorString());
    file.close();
    // What "systemctl enable" makes: the target wants the unit.
    const QString wants = dir + QLatin1Char('/') + unitTarget() + QStringLiteral(".wants");
    const QString link = wants + QLatin1Char('/') + unit;
    QDir().mkpath(wants);
    // QFile::link does not replace an existing link, so any old link is removed first; a failure
    // to link then throws.
    QFile::remove(link);
    if (!QFile::link(path, link))
        throw FileError(link, QStringLiteral("cannot enable the start-at-boot unit"));
    // A user unit starts at boot only when /var/lib/systemd/linger/<USER> exists; without that
    // file the warning spells out the loginctl command, with "the user" when USER is empty.
    if (!runAsRoot()) {
        const QString user = qEnvironmentVariable("USER");
        if (!QFile::exists(QStringLiteral("/var/lib/systemd/linger/") + user))
            qCWarning(lcCore).noquote()
                << QStringLiteral("%1 starts when %2 first logs in; for a start at boot without a login, "
                                  "turn lingering on: loginctl enable-linger %2")
                       .arg(path, user.isEmpty() ? QStringLiteral("the user") : user);
    }
}

// Removes the unit and its link; a file that cannot be removed is an error.
void removeUnit(const QString& dir, const QString& unit)
{
    // Both target folders are cleared because the unit may have been written by root or by a user;
    // the unit file itself goes last, after its links.
    const QStringList paths{dir + QStringLiteral("/multi-user.target.wants/") + unit,
                            dir + QStringLiteral("/default.target.wants/") + unit,
                            dir + QLatin1Char('/') + unit};
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // QFileInfo::exists follows the link and is false for a link whose unit is gone, so
        // isSymLink keeps such a dangling link from being left behind.
        if ((info.exists() || info.isSymLink()) && !QFile::remove(path))
            throw FileError(path, QStringLiteral("cannot remove the start-at-boot unit"));
    }
}

void removeEntry(const QString& entry)
{
    // A missing entry is not an error; only one that exists and cannot be removed throws.
    if (QFile::exists(entry) && !QFile::remove(entry))
        throw FileError(entry, QStringLiteral("cannot remove autostart entry"));
}

} // namespace

QString autoRunUnitDir()
{
    // The injected folder is used as given, whether or not the process runs as root.
    const QString injected = qEnvironmentVariable("NVSOFT_SYSTEMD_UNIT_DIR");
    if (!injected.isEmpty())
        return injected;
    if (runAsRoot())
        return QStringLiteral("/etc/systemd/system");
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/systemd/user");
}

QString autoRunUnitName(const QString& valueName)
{
    // Unit names allow ASCII letters, digits and a few marks; a long name keeps its end, which names
    // the program, and a hash of the whole keeps two long names apart.
    QString safe;
    for (const QChar c : valueName) {
        // Only ASCII passes, unlike autoRunEntryPath, which keeps any letter or digit; for example
        // "Server Console" becomes "nvsoft-Server_Console.service".
        const ushort u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                             u == '_' || u == '-' || u == '.';
        safe += allowed ? c : QLatin1Char('_');
    }
    // Leading replacement marks are dropped: "  app" becomes "__app" and then "app".
    while (safe.startsWith(QLatin1Char('_')))
        safe.remove(0, 1);
    constexpr int kMaxName = 180;
    if (safe.size() > kMaxName)
        safe = QString::number(qHash(valueName), 16) + QLatin1Char('-') + safe.right(kMaxName);
    return QStringLiteral("nvsoft-") + safe + QStringLiteral(".service");
}

QString autoRunSection()
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
}

QString autoRunEntryPath(const QString& valueName)
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    QString safe;
    for (const QChar c : valueName)
        safe +=
            (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.'))
                ? c
                : QLatin1Char('_');
    // An empty name, or one such as ".x" that would make a hidden file, gets "_" in front: ".x"
    // gives "_.x.desktop".
    if (safe.isEmpty() || safe.startsWith(QLatin1Char('.')))
        safe.prepend(QLatin1Char('_'));
    return config + QStringLiteral("/autostart/") + safe + QStringLiteral(".desktop");
}

bool SetAutoRun(const QString& valueName, const QString& mode)
{
    // The same name keys the Run value, the entry path and the unit name, so an empty valueName
    // must resolve to the same title on both the "open" call and the removing call.
    const QString name = valueName.isEmpty() ? applicationTitle() : valueName;
    const QString registry = appFile(QStringLiteral("Registry.ini"));
    const QString entry = autoRunEntryPath(name);
    try {
        // Registry.ini is made to exist before IniFile opens it, so the first "open" on a new
        // machine has a file to write the key into.
        EnsureFileExists(registry);
        IniFile ini(registry);
        const QString unitDir = autoRunUnitDir();
        const QString unit = autoRunUnitName(name);
        // The comparison is exact and case-sensitive: "Open" or "" takes the removing branch.
        if (mode == QLatin1String("open")) {
            const QString exe = runningExecutable();
            ini.writeString(autoRunSection(), name, exe);
            // Whichever record is written, the other one is removed right after, so a move between
            // desktop and console leaves a single starting record.
            if (desktopSession()) {
                writeEntry(entry, name, exe);
                removeUnit(unitDir, unit);
            } else {
                writeUnit(unitDir, unit, exe);
                removeEntry(entry);
            }
        } else {
            // Removal clears the key and both kinds of record, whichever one was written before.
            ini.deleteKey(autoRunSection(), name);
            removeEntry(entry);
            removeUnit(unitDir, unit);
        }
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcCore).noquote()
            << QStringLiteral("auto-start %1: %2").arg(name, QString::fromUtf8(e.what()));
        return false;
    }
}

bool RegisterComDll(const QString& fileName)
{
    // On Windows this loaded a COM library and called its self-registration entry. Our programs
    // expose their classes through the class registry in "Registry.ini", written by each server at
    // start, and never load outside libraries; there is no library to register, so the callers'
    // start-up simply goes on, as it did after a successful registration.
    (void)fileName;
    // fileName is not looked at; every call gets true.
    return true;
}

} // namespace nv
