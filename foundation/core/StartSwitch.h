// The start switch: a fixed word that the console and the check centre put on the command lines of
// the programs they start ("/" + the word), and that the data exchange servers and the check centre
// require on their own. The word is assembled at start-up from single characters picked out of
// three character tables, so it never stands whole in a program file; it lives only in memory.
#pragma once

#include <QString>
#include <QStringList>

namespace nv {

// The word; empty until BuildStartSwitch() ran.
QString StartSwitch();
// Assembles the word (start-up only).
void BuildStartSwitch();
// Records the program's parameters (argv after the program path). Until then the parameters of the
// running Qt application are used, when there is one.
void setCommandLine(int argc, char** argv);
QStringList commandLineParams();
// True when a parameter is "-", "/" or "\" followed by exactly `name`, ignoring letter case.
// An empty name never matches.
bool HasSwitch(const QString& name);

} // namespace nv
