// The NvIpServer program block; see IpServerMain.h.
#include "ipserver/form/IpServerMain.h"

#include "foundation/core/Startup.h"
#include "foundation/net/InternetClients.h"
#include "foundation/texts/LanguageStartup.h"
#include "foundation/texts/MessageTable.h"
#include "foundation/texts/ResDll.h"
#include "foundation/ui/GuardedApplication.h"
#include "ipserver/form/TfrmIpServer.h"

#include <cstdio>

namespace nv::ip {

int runIpServer(int argc, char** argv)
{
    chooseHeadlessPlatform();
    GuardedApplication app(argc, argv);
    app.setApplicationDisplayName(QStringLiteral("连锁软件动态IP服务器"));
    app.setQuitOnLastWindowClosed(false);
    try {
        StartupHooks hooks;
        hooks.internetClients = [] { createInternetClients(); };
        hooks.texts = startLanguage;
        startFoundation(argc, argv, hooks);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "NvIpServer: cannot start: %s\n", e.what());
        return 1;
    }
    TfrmIpServer form{IpServerCore::Deps()};
    // With the tray icon off the program runs with no window and no icon.
    if (form.trayOn())
        form.show();
    return app.exec();
}

} // namespace nv::ip
