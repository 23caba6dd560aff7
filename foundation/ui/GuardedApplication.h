// The application object every program with an event loop uses. An exception that reaches the loop
// is handed to the program's reporter and dropped: a timer handler or socket slot that throws never
// ends a server, and nothing is lost silently (the default reporter writes the operation log and
// stderr). chooseHeadlessPlatform() picks the offscreen platform when there is no display, so the
// programs run on a machine without one; call it before the application is made. startProgram() is
// the start of every program with a window: the foundation, or a line saying why the program ends.
#pragma once

#include "foundation/core/Startup.h"

#include <QApplication>
#include <QString>

#include <functional>

namespace nv {

void chooseHeadlessPlatform();

// startFoundation with `hooks`; when it fails, logs "<program>: cannot start: <reason>" and returns
// false, and the program ends with exit code 1.
bool startProgram(const QString& program, int argc, char** argv, const StartupHooks& hooks = {});

// Writes "<program>: exception in the event loop: <text>" to the operation log and stderr.
void logLoopException(const QString& program, const QString& text);

class GuardedApplication : public QApplication
{
public:
    using Reporter = std::function<void(const QString& text)>;

    // Without a reporter, logLoopException with the executable's base name.
    GuardedApplication(int& argc, char** argv, Reporter reporter = {});
    bool notify(QObject* receiver, QEvent* event) override;

    void setReporter(Reporter reporter) { m_reporter = std::move(reporter); }

private:
    Reporter m_reporter;
};

} // namespace nv
