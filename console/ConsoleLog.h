// The console's log lines: every start, stop, restart and refused command is one line on stderr
// ("NVSOFTServer: ..."); what an operator must find later goes to the operation log as well.
#pragma once

#include <QString>

namespace nv::console {

// One line on stderr.
void LogLine(const QString& text);
// One line on stderr and an operation-log entry.
void LogOper(const QString& text);
// The program name the lines start with (the executable's base name by default).
void SetLogProgram(const QString& name);

} // namespace nv::console
