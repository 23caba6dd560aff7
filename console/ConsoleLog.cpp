// The console's log lines; see ConsoleLog.h.
#include "console/ConsoleLog.h"

#include "foundation/core/OperLog.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace nv::console {
namespace {

QString& programName()
{
    static QString name;
    return name;
}

QString prefix()
{
    if (programName().isEmpty() && QCoreApplication::instance())
        return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return programName();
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
    WriteOperLog(QStringLiteral("Log\\"), prefix() + QStringLiteral(": ") + text);
}

} // namespace nv::console
