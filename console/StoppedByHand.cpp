// Stops by hand as files of the programs' folder; see StoppedByHand.h.
#include "console/StoppedByHand.h"

#include "console/ConsoleLog.h"
#include "foundation/core/AppDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace nv::console {
namespace {

// Markers live in this subfolder of the programs' folder; mark creates it when it is missing.
const QString kFolder = QStringLiteral("run");
const QString kSuffix = QStringLiteral(".stopped");

// Example: "../Pos.EXE" loses ".EXE" and folds to "../pos". Its '/' becomes '_', giving ".._pos".
// It starts with a dot, so it gets a leading '_', and ends as "_.._pos.stopped".
QString markerName(const QString& exeName)
{
    QString name = exeName;
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    // Only a to z fold, as names are matched everywhere else. The IP server's name comes from
    // "Sys.ini": a folder separator or a leading dot must not lead the file out of "run/".
    for (QChar& c : name) {
        // Only the ASCII letters A to Z fold; other characters, non-ASCII ones too, stay as they
        // are.
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() - 'A' + 'a');
        else if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            c = QLatin1Char('_');
    }
    if (name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1Char('_'));
    return name + kSuffix;
}

} // namespace

QString StoppedByHand::markerPath(const QString& exeName)
{
    return appFile(kFolder + QLatin1Char('/') + markerName(exeName));
}

bool StoppedByHand::isMarked(const QString& exeName)
{
    return QFile::exists(markerPath(exeName));
}

void StoppedByHand::mark(const QString& exeName, const QString& cause)
{
    const QString path = markerPath(exeName);
    QDir().mkpath(appFile(kFolder));
    // QSaveFile writes a temporary file and puts it in place only on commit, so a reader never
    // sees half a marker.
    QSaveFile file(path);
    const QByteArray text = QStringLiteral("%1 stopped by hand at %2 (%3)\n")
                                .arg(exeName, QDateTime::currentDateTime().toString(Qt::ISODate), cause)
                                .toUtf8();
    // A failed open, short write or commit is logged with the file's error; the caller learns
    // nothing of it.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        logOper(QStringLiteral("cannot record that %1 was stopped by hand in %2 (%3): the check centre may "
                               "start it again")
                    .arg(exeName, path, file.errorString()));
}

bool StoppedByHand::clear(const QString& exeName)
{
    const QString path = markerPath(exeName);
    if (!QFile::exists(path))
        return false;
    // A marker that cannot be removed is logged, and true is still returned, as a stop was
    // recorded.
    if (!QFile::remove(path))
        logOper(QStringLiteral("cannot remove %1: %2 stays stopped for the check centre").arg(path, exeName));
    return true;
}

QStringList StoppedByHand::clearAll()
{
    QStringList names;
    const QDir folder(appFile(kFolder));
    for (const QString& file : folder.entryList({QLatin1Char('*') + kSuffix}, QDir::Files)) {
        if (!QFile::remove(folder.filePath(file)))
            logOper(QStringLiteral("cannot remove %1").arg(folder.filePath(file)));
        // Each name is listed even when its removal failed; "nvsoftposserver.stopped" gives
        // "nvsoftposserver".
        names << file.chopped(kSuffix.size());
    }
    return names;
}

} // namespace nv::console
