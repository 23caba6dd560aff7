// The check centre's start-up; see CheckServerMain.h.
#include "checkserver/ui/CheckServerMain.h"

#include "checkserver/CheckCentre.h"
#include "checkserver/RelayProber.h"
#include "checkserver/ui/TfrmCheckServer.h"
#include "console/ManagedPrograms.h"
#include "console/ProcessRunner.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/core/StartSwitch.h"
#include "foundation/core/Startup.h"
#include "foundation/texts/LanguageStartup.h"
#include "foundation/texts/MessageTable.h"
#include "foundation/texts/ResDll.h"
#include "foundation/ui/GuardedApplication.h"

#include <cstdio>

namespace nv::checkserver {

int runCheckServer(int argc, char** argv)
{
    setCommandLine(argc, argv);
    BuildStartSwitch();
    if (StartSwitch().isEmpty() || !HasSwitch(StartSwitch()))
        return 0;

    chooseHeadlessPlatform();
    // An exception reaching the loop is logged (operation log, stderr), no box; the checks go on.
    GuardedApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    try {
        StartupHooks hooks;
        hooks.texts = startLanguage;
        startFoundation(argc, argv, hooks);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "NvCheckServer: cannot start: %s\n", e.what());
        return 1;
    }

    const QString suffix = qEnvironmentVariable("NVSOFT_PROGRAM_SUFFIX");
    if (!suffix.isEmpty())
        std::fprintf(stderr,
                     "NvCheckServer: NVSOFT_PROGRAM_SUFFIX=\"%s\" is set (a test setting): the servers and "
                     "the relay are watched under their names with this suffix\n",
                     qPrintable(suffix));
    CheckCentre::Settings settings;
    // The relay's own key: the port it listens on.
    const QString portText = ReadIniString(QStringLiteral("Sys.ini"), QStringLiteral("NvSocket"),
                                           QStringLiteral("Port"), QStringLiteral("899"));
    bool ok = false;
    const uint port = portText.trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        std::fprintf(stderr, "NvCheckServer: Sys.ini [NvSocket] Port = \"%s\" is no port; 899 is used\n",
                     qPrintable(portText));
    else
        settings.port = static_cast<quint16>(port);
    settings.relayExe = console::ManagedPrograms::withSuffix(suffix).socket;
    settings.poolers = CheckedPoolers(suffix);

    TfrmCheckServer form;
    if (form.pattern().TrayOn)
        form.showMinimized();
    CheckCentre centre(settings, std::make_shared<RelayProber>(), std::make_shared<console::ProcessRunner>());
    centre.start();
    return app.exec();
}

} // namespace nv::checkserver
