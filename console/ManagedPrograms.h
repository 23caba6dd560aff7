// The executable names of the programs the console manages. The names are fixed; only the IP
// server's comes from "Sys.ini" ([Ftp] IPFileName). A suffix can be appended to every fixed name
// (NVSOFT_PROGRAM_SUFFIX), so process tests run copies under names no other program on the machine
// carries and never stop a real server.
#pragma once

#include <QString>
#include <QStringList>

namespace nv::console {

struct ManagedPrograms
{
    QString trans = QStringLiteral("NvsoftTransSrv.exe");
    QString socket = QStringLiteral("NvSocket.exe");
    QString check = QStringLiteral("NvCheckServer.exe");
    QString pos = QStringLiteral("NvsoftPosServer.exe");
    QString mis = QStringLiteral("NvsoftMisServer.exe");
    QString data = QStringLiteral("NvsoftDataServer.exe");
    QString console = QStringLiteral("NVSOFTServer.exe");
    // The IP server's default name (the setting may name another file).
    QString ipDefault = QStringLiteral("NvIpServer.exe");

    // The names with `suffix` put before ".exe" ("NvsoftPosServer_t1.exe").
    static ManagedPrograms withSuffix(const QString& suffix);
    // withSuffix of NVSOFT_PROGRAM_SUFFIX (the plain names when unset).
    static ManagedPrograms fromEnvironment();
};

} // namespace nv::console
