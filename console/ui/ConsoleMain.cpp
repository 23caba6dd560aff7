// The console's start-up and end; see ConsoleMain.h.
#include "console/ui/ConsoleMain.h"

#include "console/ConsoleLog.h"
#include "console/ProcessRunner.h"
#include "console/SignalWatcher.h"
#include "console/ui/TSocketForm.h"
#include "foundation/core/Startup.h"
#include "foundation/texts/MessageTable.h"
#include "foundation/texts/ResDll.h"
#include "foundation/ui/GuardedApplication.h"

#include <QSessionManager>

#include <cstdio>

namespace nv::console {

int RunConsole(int argc, char** argv)
{
    ChooseHeadlessPlatform();
    // An exception reaching the loop is logged (operation log, stderr) and the console goes on.
    GuardedApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    try {
        StartupHooks hooks;
        hooks.texts = [] {
            LoadMessages();
            LoadResStrings();
        };
        StartFoundation(argc, argv, hooks);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "NVSOFTServer: cannot start: %s\n", e.what());
        return 1;
    }
    QApplication::setApplicationDisplayName(QStringLiteral("连锁软件服务器控制台"));

    TSocketForm form(Clock::system(), std::make_shared<ProcessRunner>(), ManagedPrograms::fromEnvironment());
    form.ApplyTrayMode(false);

    SignalWatcher signals;
    QObject::connect(&signals, &SignalWatcher::terminationRequested, &form,
                     [&form](const QString& name) { form.core().EndSession(name); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager&) { form.core().EndSession(QStringLiteral("session end")); });

    const int code = app.exec();
    form.FormDestroy();
    return code;
}

} // namespace nv::console
