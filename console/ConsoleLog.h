// The console's log lines: every start, stop, restart and refused command is one line of the program's
// log (foundation/core/ProgramLog.h) under the category "nv.console" ("NVSOFTServer[1234]: ...", with
// the process id, so that two copies can be told apart); what an operator must find later goes to the
// operation log as well, with the same prefix. The check centre, which manages
// programs the same way, logs through the same calls.
#pragma once

#include <QLoggingCategory>
#include <QString>

namespace nv::console {

inline const QLoggingCategory& lcConsole()
{
    static const QLoggingCategory category("nv.console");
    return category;
}

// One line of the log.
void logLine(const QString& text);
// One line of the log and an operation-log entry.
void logOper(const QString& text);
// The program name the lines start with (the executable's base name by default).
void setLogProgram(const QString& name);

} // namespace nv::console
