// The start-up order of a data exchange server: foundation, single-instance guard, server mode, start
// switch, class registration and serving, title and command-line mode, database connection, main
// window, event loop; at the end (the quit item, SIGTERM or SIGINT, a failure, or no start switch)
// the pooler's transport values are removed.
#include "dataserver/tray/DataServerMain.h"

#include "comserver/TComServer.h"
#include "dataserver/DataServerLog.h"
#include "dataserver/RdmClasses.h"
#include "dataserver/RemoteDataModule.h"
#include "dataserver/ServerFrame.h"
#include "dataserver/tray/ServerApplication.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/AutoRun.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/InstanceLock.h"
#include "foundation/core/ProgramLog.h"
#include "foundation/core/QuitOnSignals.h"
#include "foundation/core/StartSwitch.h"
#include "foundation/core/Startup.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DataMessages.h"
#include "foundation/data/ModuleConnection.h"
#include "foundation/data/TDmPulic.h"
#include "foundation/texts/LanguageStartup.h"
#include "foundation/texts/MessageTable.h"
#include "foundation/texts/ResDll.h"
#include "foundation/ui/MyMsg.h"
#include "foundation/ui/ServerMainForm.h"

#include <QIcon>
#include <QMessageBox>

#include <memory>
#include <optional>

namespace nv::dataserver {

namespace {

// The second-instance message: a box with caption "系统提示" when someone can see it, and the log.
void showSystemError(const QString& text)
{
    qCWarning(lcDataServer).noquote().nospace() << text;
    if (dialogsCanBeShown())
        QMessageBox::critical(nullptr, QStringLiteral("系统提示"), text);
}

// From the single-instance guard to the end of the event loop.
int serve(ServerApplication& app, const ServerBuild& build);

void removePoolerTransports(const ServerBuild& build, com::TComServer& com)
{
    try {
        ServerFrame::removePoolerTransports(build, com.registry());
    } catch (const std::exception& e) {
        qCWarning(lcDataServer).noquote().nospace() << build.executable << ": " << e.what();
    }
}

} // namespace

int runDataServer(const ServerBuild& build, int argc, char** argv)
{
    ProgramLog log;
    chooseHeadlessPlatform();
    ServerApplication app(argc, argv, build);
    app.setQuitOnLastWindowClosed(false);
    // SIGTERM and SIGINT end the loop like the quit item, so serving stops and the values go.
    QuitOnSignals quitOnSignals;
    StartupHooks hooks;
    hooks.texts = startLanguage;
    if (!startProgram(build.executable, argc, argv, hooks))
        return 1;

    try {
        return serve(app, build);
    } catch (const std::exception& e) {
        // Nothing may end the program unexplained: a lock file that cannot be made, a class that
        // cannot be set up, a database module that fails to build.
        qCWarning(lcDataServer).noquote().nospace() << build.executable << ": cannot run: " << e.what();
        return 1;
    }
}

namespace {

int serve(ServerApplication& app, const ServerBuild& build)
{
    InstanceLock guard(build.executable);
    if (!guard.tryLock()) {
        showSystemError(build.secondInstanceText);
        return 1;
    }

    ServerMode = true;
    if (build.registersMidas)
        RegisterComDll(AppDir() + QStringLiteral("midas.dll"));
    if (StartSwitch().isEmpty() || !HasSwitch(StartSwitch())) {
        qCWarning(lcDataServer).noquote().nospace()
            << build.executable << ": not started by the console; ending";
        // As on every other way out, the pooler's transport values go.
        removePoolerTransports(build, com::ComServerInstance());
        return 1;
    }

    RdmClasses classes(build, RdmOptions{PoolLimits{}, [] { return std::make_unique<RemoteDataModule>(); }});
    com::TComServer& com = com::ComServerInstance();
    com.setTypeLibrary(com::TypeLibraryInfo{build.executable, build.libid, 1, 0, build.libraryHelp, 0x409});
    com.addFactory(classes.moduleFactory());
    com.addFactory(classes.poolerFactory());
    com.setErrorReporter([](const QString& text) { showSystemError(text); });
    // Calls that come before the database is open (and the password set) wait for it below.
    std::optional<ModuleConnection::StartupHold> opening;
    opening.emplace();
    com.StartServer();
    // Made after serving starts, gone only after serving has stopped: no call outlives it.
    std::optional<TDmPulic> dataModule;
    // However serving ends (the quit item, or a failure below), the classes stop being served before
    // they go: calls waiting for a module give up at once, calls in progress finish, and the pooler's
    // transport values are removed.
    struct StopServing
    {
        const ServerBuild& build;
        RdmClasses& classes;
        com::TComServer& com;
        std::optional<ModuleConnection::StartupHold>& opening;
        ~StopServing()
        {
            opening.reset(); // calls held for the start-up go on, and end with the serving
            classes.pool().close();
            com.shutdown();
            removePoolerTransports(build, com);
            DataLock::shutdown();
        }
    } stopServing{build, classes, com, opening};

    ServerFrame::applyCommandLineMode();
    const bool pos = UserRec.UserKind == QLatin1String("Pos");
    QApplication::setApplicationDisplayName(
        ServerFrame::applicationTitle(build, pos, UserRec.IsQueryEdition));
    if (pos) {
        const QString icon = ServerFrame::posIconFile();
        if (!icon.isEmpty())
            QApplication::setWindowIcon(QIcon(icon));
    }

    // The layer's boxes ("(sql:server)数据库连接失败！") are shown where a display is, else logged.
    setDataMessageHandler([](int kind, const QString& text) { MsgBox(text, kind); });
    dataModule.emplace(); // opens the database connection; a failure leaves the server running offline
    opening.reset();
    const QString caption = build.caption(BrandText2());
    ServerMainForm form(caption, ServerFrame::panelCaption(build, caption, ConnectRec.DbOnline),
                        ServerFrame::TrayOn());
    if (form.pattern().TrayOn)
        form.show();
    return app.exec();
}

} // namespace

} // namespace nv::dataserver
