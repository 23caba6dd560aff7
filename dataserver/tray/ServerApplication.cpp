// Exceptions at the event loop of a data exchange server.
#include "dataserver/tray/ServerApplication.h"

#include "foundation/core/OperLog.h"
#include "foundation/ui/MyMsg.h"

#include <QDebug>

#include <exception>

namespace nv::dataserver {

ServerApplication::ServerApplication(int& argc, char** argv, const ServerBuild& build)
    : QApplication(argc, argv), m_build(build)
{
}

bool ServerApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        reportLoopExceptionFor(m_build, QString::fromUtf8(e.what()));
    } catch (...) {
        reportLoopExceptionFor(m_build, QStringLiteral("unknown exception"));
    }
    return false;
}

void ServerApplication::reportLoopExceptionFor(const ServerBuild& build, const QString& text)
{
    const QString entry = QStringLiteral("%1: exception in the event loop: %2").arg(build.executable, text);
    qWarning().noquote() << entry;
    WriteOperLog(QStringLiteral("Log\\"), entry);
    if (!build.dropsLoopExceptions)
        MsgBox(text, 3);
}

} // namespace nv::dataserver
