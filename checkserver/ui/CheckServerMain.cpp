// The check centre's start-up; see CheckServerMain.h.
#include "checkserver/ui/CheckServerMain.h"

#include "checkserver/CheckCentre.h"
#include "checkserver/CheckServerLog.h"
#include "checkserver/RelayProber.h"
#include "checkserver/ui/TfrmCheckServer.h"
#include "console/ManagedPrograms.h"
#include "console/ProcessRunner.h"
#include "foundation/core/ProgramLog.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/core/StartSwitch.h"
#include "foundation/core/Startup.h"
#include "foundation/texts/LanguageStartup.h"
#include "foundation/texts/MessageTable.h"
#include "foundation/texts/ResDll.h"
#include "foundation/ui/GuardedApplication.h"

namespace nv::checkserver {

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
        qCWarning(lcCheckServer).noquote().nospace()
            << "NvCheckServer: NVSOFT_PROGRAM_SUFFIX=\"" << suffix
            << "\" is set (a test setting): the servers and the relay are watched under their names with "
               "this suffix";
    CheckCentre::Settings settings;
    // The relay's own key: the port it listens on.
    const QString portText = ReadIniString(QStringLiteral("Sys.ini"), QStringLiteral("NvSocket"),
                                           QStringLiteral("Port"), QStringLiteral("899"));
    bool ok = false;
    const uint port = portText.trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        qCWarning(lcCheckServer).noquote().nospace()
            << "NvCheckServer: Sys.ini [NvSocket] Port = \"" << portText << "\" is no port; 899 is used";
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
