// Starting a program with the session, and the registration of COM libraries. The machine-wide
// "Run" key lives in "Registry.ini" in the programs' folder (written through IniFile), and an XDG
// autostart entry makes the desktop session actually start the program.
#pragma once

#include <QString>

namespace nv {

// The Registry.ini section of the machine-wide "Run" key.
QString autoRunSection();
// The XDG autostart entry written for `valueName`: $XDG_CONFIG_HOME (or ~/.config) +
// "/autostart/<valueName>.desktop", the name reduced to characters safe in a file name.
QString autoRunEntryPath(const QString& valueName);

// Mode exactly "open": records the running executable under `valueName` (empty: the application's
// name) and writes the autostart entry; any other mode removes both. Returns false, with a message on
// stderr naming the file, when a file cannot be written; never throws.
bool SetAutoRun(const QString& valueName, const QString& mode);

// Always succeeds without doing anything; see the comment at its definition.
bool RegisterComDll(const QString& fileName);

} // namespace nv
