// The start of a program with a window, exceptions at the event loop, and the platform for a machine
// without a display.
#include "foundation/ui/GuardedApplication.h"

#include "foundation/core/OperLog.h"
#include "foundation/ui/UiLog.h"

#include <QFileInfo>

#include <exception>

namespace nv {

// This only has an effect before the QApplication is constructed, because Qt picks its platform
// plugin then. An explicitly set QT_QPA_PLATFORM is left as it is.
void chooseHeadlessPlatform()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Any std::exception from startFoundation becomes a warning naming the program and a false return;
// other exception types are not caught here.
bool startProgram(const QString& program, int argc, char** argv, const StartupHooks& hooks)
{
    try {
        startFoundation(argc, argv, hooks);
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcUi).noquote().nospace() << program << ": cannot start: " << e.what();
        return false;
    }
}

void logLoopException(const QString& program, const QString& text)
{
    const QString entry = QStringLiteral("%1: exception in the event loop: %2").arg(program, text);
    qCWarning(lcUi).noquote() << entry;
    // The same entry goes both to the lcUi category and to the operation log under "Log\".
    WriteOperLog(QStringLiteral("Log\\"), entry);
}

GuardedApplication::GuardedApplication(int& argc, char** argv, Reporter reporter)
    : QApplication(argc, argv), m_reporter(std::move(reporter))
{
    // Without a reporter, loop exceptions are logged under the executable's file name, which is
    // taken once here.
    if (!m_reporter) {
        const QString program = QFileInfo(QApplication::applicationFilePath()).fileName();
        m_reporter = [program](const QString& text) { logLoopException(program, text); };
    }
}

// Exceptions thrown while delivering an event are reported and the event counts as not handled, so
// the event loop keeps running.
bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        m_reporter(QString::fromUtf8(e.what()));
    } catch (...) {
        m_reporter(QStringLiteral("unknown exception"));
    }
    return false;
}

} // namespace nv
