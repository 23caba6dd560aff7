// The start-up order of the communication server: foundation, the server object and its class,
// registration (REGSERVER / UNREGSERVER end here with exit code 0, before any window), serving, the
// title, the hidden status form, the event loop. It checks no start switch and has no single-instance
// guard: the console starts it without arguments. At the end serving stops first (closing every
// client connection and removing its "Endpoint" and "Handoff" values and its hand-off socket), then
// the form and the registry go. SIGTERM and SIGINT end it that way too.
#include "transserver/form/TransServerMain.h"

#include "comserver/TComServer.h"
#include "foundation/core/ProgramLog.h"
#include "foundation/core/QuitOnSignals.h"
#include "foundation/core/Startup.h"
#include "foundation/ui/GuardedApplication.h"
#include "transserver/LpSpooler.h"
#include "transserver/RemoteCallbackDelivery.h"
#include "transserver/TransIdentity.h"
#include "transserver/TransServerLog.h"
#include "transserver/TransSettings.h"
#include "transserver/form/TfrmMainTransRDM.h"

#include <memory>

namespace nv::trans {

int runTransServer(int argc, char** argv)
{
    ProgramLog log;
    chooseHeadlessPlatform();
    GuardedApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QuitOnSignals quitOnSignals;
    if (!startProgram(kProgram, argc, argv))
        return 1;
    try {
        auto server = std::make_shared<TransServer>(
            std::make_shared<RemoteCallbackDelivery>(),
            std::make_shared<RawPrinter>(std::make_shared<LpSpooler>()), readCallbackTimeout());
        com::TComServer& com = com::ComServerInstance();
        com.setTypeLibrary(com::TypeLibraryInfo{kLibraryName, kLibId, 1, 0, kLibraryHelp, 0x409});
        com.addFactory(server->makeFactory());
        com.StartServer(); // returns only when the program is to run
        QApplication::setApplicationDisplayName(kTitle);
        int code = 0;
        {
            TfrmMainTransRDM form(*server);
            qCInfo(lcTransServer).noquote().nospace()
                << kProgram << ": serving " << kProgId << " at " << com.endpoint();
            code = app.exec();
            com.shutdown();
        }
        return code;
    } catch (const std::exception& e) {
        qCWarning(lcTransServer).noquote().nospace() << kProgram << ": cannot run: " << e.what();
        return 1;
    }
}

} // namespace nv::trans
