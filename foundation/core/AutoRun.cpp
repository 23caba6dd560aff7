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

#include <exception>

namespace nv {
namespace {

QString runningExecutable()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString applicationTitle()
{
    const QString name = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    return name.isEmpty() ? QFileInfo(runningExecutable()).fileName() : name;
}

// Quoting of an Exec value in a desktop entry: inside double quotes, '"', '`', '$' and '\' are escaped.
QString desktopExecQuoted(const QString& path)
{
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // In the key file format a backslash is itself escaped once more.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

void writeEntry(const QString& path, const QString& name, const QString& exe)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(path, QStringLiteral("cannot write autostart entry: ") + file.errorString());
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + oneLine(name) +
                          QStringLiteral("\nExec=") + desktopExecQuoted(exe) +
                          QStringLiteral("\nX-GNOME-Autostart-enabled=true\n");
    if (file.write(entry.toUtf8()) < 0 || !file.flush())
        throw FileError(path, QStringLiteral("cannot write autostart entry: ") + file.errorString());
}

} // namespace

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
    if (safe.isEmpty() || safe.startsWith(QLatin1Char('.')))
        safe.prepend(QLatin1Char('_'));
    return config + QStringLiteral("/autostart/") + safe + QStringLiteral(".desktop");
}

bool SetAutoRun(const QString& valueName, const QString& mode)
{
    const QString name = valueName.isEmpty() ? applicationTitle() : valueName;
    const QString registry = appFile(QStringLiteral("Registry.ini"));
    const QString entry = autoRunEntryPath(name);
    try {
        EnsureFileExists(registry);
        IniFile ini(registry);
        if (mode == QLatin1String("open")) {
            const QString exe = runningExecutable();
            ini.writeString(autoRunSection(), name, exe);
            writeEntry(entry, name, exe);
        } else {
            ini.deleteKey(autoRunSection(), name);
            if (QFile::exists(entry) && !QFile::remove(entry))
                throw FileError(entry, QStringLiteral("cannot remove autostart entry"));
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
    return true;
}

} // namespace nv
