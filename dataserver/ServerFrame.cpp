// Window-free start-up steps of the data exchange servers.
#include "dataserver/ServerFrame.h"

#include "comserver/RegistryStore.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/core/StartSwitch.h"

#include <QFileInfo>

namespace nv::dataserver {

void ServerFrame::applyCommandLineMode()
{
    // Overwrites both fields of the global UserRec, so it must run before anything reads them.
    // Without "POS" the kind is "Server".
    UserRec.UserKind = HasSwitch(QStringLiteral("POS")) ? QStringLiteral("Pos") : QStringLiteral("Server");
    UserRec.IsQueryEdition = HasSwitch(QStringLiteral("Q"));
}

QString ServerFrame::applicationTitle(const ServerBuild& build, bool pos, bool queryEdition)
{
    // Only the non-POS query edition gets the suffix; under "POS" the switch "Q" leaves the title
    // as it is.
    if (!pos && queryEdition)
        return build.applicationTitle + QStringLiteral("--查询版");
    return build.applicationTitle;
}

QString ServerFrame::panelCaption(const ServerBuild& build, const QString& caption, bool dbOnline)
{
    // In the general build the caption comes back unchanged whatever dbOnline says.
    if (!build.panelShowsState)
        return caption;
    return caption + (dbOnline ? QStringLiteral("[运行]") : QStringLiteral("[停止]"));
}

bool ServerFrame::TrayOn()
{
    return ReadIniBool(appFile(QStringLiteral("Sys.ini")), QStringLiteral("Ftp"),
                       QStringLiteral("IsDisServerIco"), false);
}

QString ServerFrame::posIconFile()
{
    const QString file = appFile(QStringLiteral("Log\\Pos.ico"));
    // An empty result means there is no icon. A directory of that name also gives empty, since
    // isFile() is false for it.
    return QFileInfo(file).isFile() ? file : QString();
}

void ServerFrame::removePoolerTransports(const ServerBuild& build, com::RegistryStore& registry)
{
    // Both values sit under "CLSID\" plus this build's pooler class id and are deleted from that
    // one key.
    const QString key = QStringLiteral("CLSID\\") + build.poolerClsid;
    registry.deleteValue(key, QStringLiteral("Sockets"));
    registry.deleteValue(key, QStringLiteral("Web"));
}

} // namespace nv::dataserver
