// The check centre's start-up; see CheckServerMain.h.
#include "checkserver/ui/CheckServerMain.h"

#include "checkserver/CheckCentre.h"
#include "checkserver/RelayProber.h"
#include "checkserver/ui/TfrmCheckServer.h"
#include "console/ConsoleLog.h"
#include "console/ProcessRunner.h"
#include "foundation/core/Error.h"
#include "foundation/core/ProgramLog.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/core/StartSwitch.h"
#include "foundation/core/Startup.h"
#include "foundation/texts/LanguageStartup.h"
#include "foundation/texts/MessageTable.h"
#include "foundation/texts/ResDll.h"
#include "foundation/ui/GuardedApplication.h"

namespace nv::checkserver {

// Runs the program from start to end. It records the command line and builds the start switch, and
// returns 0 when the switch is empty or absent. Otherwise it selects a headless platform, creates
// a guarded application that keeps running with no window, and runs startProgram with the language
// hook, returning 1 if that fails. It then reads NVSOFT_PROGRAM_SUFFIX and loads the settings; an
// Error writes one log line and returns 1. Finally it builds the window, showing it minimised only
// when TrayOn is set, and starts a CheckCentre with a RelayProber and a ProcessRunner. The event
// loop's exit code is the program's.
int runCheckServer(int argc, char** argv)
{
    ProgramLog log;
    setCommandLine(argc, argv);
    BuildStartSwitch();
    if (StartSwitch().isEmpty() || !HasSwitch(StartSwitch()))
        return 0;

    chooseHeadlessPlatform();
    // An exception reaching the loop is logged (operation log, stderr), no box; the checks go on.
    GuardedApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    StartupHooks hooks;
    hooks.texts = startLanguage;
    if (!startProgram(QStringLiteral("NvCheckServer"), argc, argv, hooks))
        return 1;

    const QString suffix = qEnvironmentVariable("NVSOFT_PROGRAM_SUFFIX");
    if (!suffix.isEmpty())
        console::logLine(
            QStringLiteral("NVSOFT_PROGRAM_SUFFIX=\"%1\" is set (a test setting): the servers and "
                           "the relay are watched under their names with this suffix")
                .arg(suffix));
    CheckCentre::Settings settings;
    try {
        settings = CheckCentre::loadSettings(suffix);
    } catch (const Error& e) {
        console::logLine(QStringLiteral("NvCheckServer: cannot start: ") + e.message());
        return 1;
    }

    TfrmCheckServer form;
    if (form.pattern().TrayOn)
        form.showMinimized();
    CheckCentre centre(settings, std::make_shared<RelayProber>(), std::make_shared<console::ProcessRunner>());
    centre.start();
    return app.exec();
}

} // namespace nv::checkserver
