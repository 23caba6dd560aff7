// Starting a program with the machine, and the registration of COM libraries. The machine-wide
// "Run" key lives in "Registry.ini" in the programs' folder (written through IniFile); what actually
// starts the program is one of two records, by where it runs when the record is written:
// - in a desktop session (XDG_CURRENT_DESKTOP set): an XDG autostart entry, so the program starts
//   with the session, with its tray icon;
// - anywhere else (a server without a desktop, a console started over ssh or by a unit): a systemd
//   unit that starts it at boot, "nvsoft-<name>.service" in autoRunUnitDir(), enabled by its link in
//   "<target>.wants/" as "systemctl enable" would make it. Run as root it is a system unit
//   (multi-user.target); otherwise a user unit (default.target), which systemd starts at boot only
//   for a user with lingering on ("loginctl enable-linger USER"; a line says so when it is off).
// Writing one record removes the other, so the program is never started twice.
#pragma once

#include <QString>

namespace nv {

// The Registry.ini section of the machine-wide "Run" key.
QString autoRunSection();
// The XDG autostart entry written for `valueName`: $XDG_CONFIG_HOME (or ~/.config) +
// "/autostart/<valueName>.desktop", the name reduced to characters safe in a file name.
QString autoRunEntryPath(const QString& valueName);

// The folder the systemd unit is written to: NVSOFT_SYSTEMD_UNIT_DIR when set (tests, packaging),
// else /etc/systemd/system for root and $XDG_CONFIG_HOME (or ~/.config) + "/systemd/user" otherwise.
QString autoRunUnitDir();
// The unit's file name for `valueName`: "nvsoft-" + the name in the characters a unit name allows +
// ".service".
QString autoRunUnitName(const QString& valueName);

// Mode exactly "open": records the running executable under `valueName` (empty: the application's
// name) and writes the autostart entry or the unit (see above); any other mode removes them all. Returns
// false, with a message on stderr naming the file, when a file cannot be written; never throws.
bool SetAutoRun(const QString& valueName, const QString& mode);

// Always succeeds without doing anything; see the comment at its definition.
bool RegisterComDll(const QString& fileName);

} // namespace nv
