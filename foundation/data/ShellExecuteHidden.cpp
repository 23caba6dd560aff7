// Opening a file without a shell; see ShellExecuteHidden.h.
#include "foundation/data/ShellExecuteHidden.h"

#include <QFileInfo>
#include <QProcess>

namespace nv {

bool ShellExecuteHidden(const QString& fileName, const QString& params)
{
    const QFileInfo info(fileName);
    if (info.isFile() && info.isExecutable())
        return QProcess::startDetached(fileName, QProcess::splitCommand(params));
    return QProcess::startDetached(QStringLiteral("xdg-open"), {fileName});
}

} // namespace nv
