// The console's start-up and end; see ConsoleMain.h.
#include "console/ui/ConsoleMain.h"

#include "console/ConsoleLog.h"
#include "console/ProcessRunner.h"
#include "console/SignalWatcher.h"
#include "console/ui/TSocketForm.h"
#include "foundation/core/ProgramLog.h"
#include "foundation/core/Startup.h"
#include "foundation/texts/LanguageStartup.h"
#include "foundation/texts/MessageTable.h"
#include "foundation/texts/ResDll.h"
#include "foundation/ui/GuardedApplication.h"

#include <QSessionManager>

#include <memory>

namespace nv::console {

int runConsole(int argc, char** argv)
{
    ProgramLog log;
    chooseHeadlessPlatform();
    // An exception reaching the loop is logged (operation log, stderr) and the console goes on.
    GuardedApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    StartupHooks hooks;
    hooks.texts = startLanguage;
    if (!startProgram(QStringLiteral("NVSOFTServer"), argc, argv, hooks))
        return 1;
    QApplication::setApplicationDisplayName(QStringLiteral("连锁软件服务器控制台"));

    if (!qEnvironmentVariableIsEmpty("NVSOFT_PROGRAM_SUFFIX"))
        logLine(QStringLiteral("NVSOFT_PROGRAM_SUFFIX=\"%1\" is set (a test setting): every program is "
                               "managed under its name with this suffix")
                    .arg(qEnvironmentVariable("NVSOFT_PROGRAM_SUFFIX")));
    // The window's creation reads and writes "Sys.ini"; a programs' folder where it cannot be made
    // ends the console with a message naming the file, not with an abort.
    std::unique_ptr<TSocketForm> created;
    try {
        created = std::make_unique<TSocketForm>(Clock::system(), std::make_shared<ProcessRunner>(),
                                                ManagedPrograms::fromEnvironment());
    } catch (const std::exception& e) {
        logLine(QStringLiteral("cannot start: %1").arg(QString::fromLocal8Bit(e.what())));
        return 1;
    }
    TSocketForm& form = *created;
    form.ApplyTrayMode(false);

    SignalWatcher signals;
    QObject::connect(&signals, &SignalWatcher::terminationRequested, &form,
                     [&form](const QString& name) { form.core().endSession(name); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager&) { form.core().endSession(QStringLiteral("session end")); });

    const int code = app.exec();
    form.FormDestroy();
    return code;
}

} // namespace nv::console
