// Programs' folder and the case-insensitive file lookup that lets Windows spellings of file names work.
#include "foundation/core/AppDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <mutex>
#include <unistd.h>

namespace nv {
namespace {

// Guards gAppDir; an empty gAppDir means the folder is not chosen yet, and AppDir chooses it on
// first use.
std::mutex gAppDirMutex;
QString gAppDir;

// Callers append file names directly, so the folder keeps exactly one trailing slash: "/opt/nv"
// becomes "/opt/nv/".
QString withTrailingSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

} // namespace

QString AppPath()
{
    char buffer[4096];
    // readlink does not add a terminating NUL, so only the first n bytes are used; if it fails,
    // the current directory stands in.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return withTrailingSlash(QDir::currentPath());
    const QString exe = QString::fromLocal8Bit(buffer, static_cast<int>(n));
    return withTrailingSlash(QFileInfo(exe).absolutePath());
}

void initAppDir()
{
    // A non-empty NVSOFT_APPDIR replaces the executable's folder; a relative value is taken
    // against the current directory.
    const QByteArray overrideDir = qgetenv("NVSOFT_APPDIR");
    const QString folder = overrideDir.isEmpty()
                               ? AppPath()
                               : withTrailingSlash(QDir(QString::fromLocal8Bit(overrideDir)).absolutePath());
    std::lock_guard lock(gAppDirMutex);
    gAppDir = folder;
}

void setAppDirForTesting(const QString& folder)
{
    std::lock_guard lock(gAppDirMutex);
    gAppDir = withTrailingSlash(QDir(folder).absolutePath());
}

// The lock is released before initAppDir, which takes it itself; two threads racing here both
// store the same folder.
QString AppDir()
{
    {
        std::lock_guard lock(gAppDirMutex);
        if (!gAppDir.isEmpty())
            return gAppDir;
    }
    initAppDir();
    std::lock_guard lock(gAppDirMutex);
    return gAppDir;
}

QString resolvePathIgnoringCase(const QString& path)
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return path;
    const bool absolute = path.startsWith(QLatin1Char('/'));
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved = absolute ? QStringLiteral("/") : QString();
    bool stillOnDisk = true;
    for (int i = 0; i < parts.size(); ++i) {
        QString element = parts.at(i);
        const QString candidate = resolved + element;
        // Only the missing component is looked up, taking the first case-insensitive match. After
        // a miss, stillOnDisk stays false and the remaining components are appended as given.
        if (stillOnDisk && !QFileInfo::exists(candidate)) {
            const QDir dir(resolved.isEmpty() ? QStringLiteral(".") : resolved);
            const QStringList entries =
                dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            auto match = std::find_if(entries.begin(), entries.end(), [&](const QString& entry) {
                return entry.compare(element, Qt::CaseInsensitive) == 0;
            });
            if (match != entries.end())
                element = *match;
            else
                stillOnDisk = false;
        }
        resolved += element;
        // A trailing slash on the input is kept on the result.
        if (i + 1 < parts.size() || path.endsWith(QLatin1Char('/')))
            resolved += QLatin1Char('/');
    }
    return resolved;
}

QString appFile(const QString& relative)
{
    // "\Data\Shop.db" becomes "Data/Shop.db", so it always lands under AppDir.
    QString rel = relative;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (rel.startsWith(QLatin1Char('/')))
        rel.remove(0, 1);
    return resolvePathIgnoringCase(AppDir() + rel);
}

} // namespace nv
