// The NvIpServer program block; see IpServerMain.h.
#include "ipserver/form/IpServerMain.h"

#include "foundation/core/ProgramLog.h"
#include "foundation/core/Startup.h"
#include "foundation/net/InternetClients.h"
#include "foundation/texts/LanguageStartup.h"
#include "foundation/texts/MessageTable.h"
#include "foundation/texts/ResDll.h"
#include "foundation/ui/GuardedApplication.h"
#include "ipserver/form/TfrmIpServer.h"

namespace nv::ip {

int runIpServer(int argc, char** argv)
{
    ProgramLog log;
    chooseHeadlessPlatform();
    GuardedApplication app(argc, argv);
    app.setApplicationDisplayName(QStringLiteral("连锁软件动态IP服务器"));
    app.setQuitOnLastWindowClosed(false);
    StartupHooks hooks;
    hooks.internetClients = [] { createInternetClients(); };
    hooks.texts = startLanguage;
    if (!startProgram(QStringLiteral("NvIpServer"), argc, argv, hooks))
        return 1;
    TfrmIpServer form{IpServerCore::Deps()};
    // With the tray icon off the program runs with no window and no icon.
    if (form.trayOn())
        form.show();
    return app.exec();
}

} // namespace nv::ip
