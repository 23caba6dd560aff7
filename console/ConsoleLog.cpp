// The console's log lines; see ConsoleLog.h.
#include "console/ConsoleLog.h"

#include "foundation/core/OperLog.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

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

void SetLogProgram(const QString& name)
{
    programName() = name;
}

void LogLine(const QString& text)
{
    const QByteArray line = (prefix() + QStringLiteral(": ") + text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

void LogOper(const QString& text)
{
    LogLine(text);
    WriteOperLog(QStringLiteral("Log\\"), prefix() + QStringLiteral(": ") + text);
}

} // namespace nv::console
