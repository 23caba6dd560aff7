// The parts of a data exchange server's start-up that need no window: the command-line mode (the
// switches "POS" and "Q"), the application title, the panel caption with the database state, the
// tray flag, and the removal of the pooler's transport values at the end.
#pragma once

#include "dataserver/ServerBuild.h"

#include <QString>

namespace nv::com {
class RegistryStore;
}

namespace nv::dataserver {

class ServerFrame
{
public:
    // Sets UserRec.UserKind ("Pos" with the switch "POS", else "Server") and UserRec.IsQueryEdition
    // (the switch "Q").
    static void applyCommandLineMode();
    // The build's title; without "POS" and with "Q", followed by "--查询版".
    static QString applicationTitle(const ServerBuild& build, bool pos, bool queryEdition);
    // The caption, and in the store and back-office builds "[运行]" or "[停止]" after it.
    static QString panelCaption(const ServerBuild& build, const QString& caption, bool dbOnline);
    // "IsDisServerIco" of section "Ftp" in "Sys.ini" (default off).
    static bool TrayOn();
    // The file of the application icon under "POS": "Log\Pos.ico" when it exists, else empty.
    static QString posIconFile();
    // The pooler can be created through the relay only while its server runs: at the end its
    // "Sockets" and "Web" values go.
    static void removePoolerTransports(const ServerBuild& build, com::RegistryStore& registry);
};

} // namespace nv::dataserver
