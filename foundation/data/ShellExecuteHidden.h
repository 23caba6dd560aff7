// Runs a file the way the desktop would open it, without a window of its own and without waiting:
// an executable file runs with Params split into arguments as a command line would be (quotes group
// words); any other file is handed to the desktop's opener (xdg-open). No shell is involved, so
// nothing in Params can start a second command.
#pragma once

#include <QString>

namespace nv {

// False when the program could not be started.
bool ShellExecuteHidden(const QString& fileName, const QString& params);

} // namespace nv
