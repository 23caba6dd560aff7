// The console's log lines; see ConsoleLog.h.
#include "console/ConsoleLog.h"

#include "foundation/core/OperLog.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace nv::console {
namespace {

// The name setLogProgram stores, kept in a function-local static that setLogProgram and prefix
// share; it stays empty until a name is set.
QString& programName()
{
    static QString name;
    return name;
}

// "NVSOFTServer[1234]": the pid tells two running copies apart.
QString prefix()
{
    // The executable's file name is used only while no name was set and a QCoreApplication exists;
    // without an application object the unset name is used as it is.
    const QString name = programName().isEmpty() && QCoreApplication::instance()
                             ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                             : programName();
    return QStringLiteral("%1[%2]").arg(name).arg(QCoreApplication::applicationPid());
}

} // namespace

void setLogProgram(const QString& name)
{
    programName() = name;
}

void logLine(const QString& text)
{
    qCInfo(lcConsole).noquote().nospace() << prefix() << ": " << text;
}

void logOper(const QString& text)
{
    logLine(text);
    // logLine adds the prefix itself, so it is built again here to give the operation-log entry
    // the same text.
    WriteOperLog(QStringLiteral("Log\\"), prefix() + QStringLiteral(": ") + text);
}

} // namespace nv::console
