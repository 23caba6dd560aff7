// The boxes the data-access layer shows (a failed connection, an offline client, a failed statement)
// go through one handler, so the layer needs no widgets: a program with windows installs a handler
// that shows the box, the default writes the text to the log stream, tests record it. Kinds are the
// message box kinds: 1 information, 2 message dialog, 3 error.
#pragma once

#include <QString>

#include <functional>

namespace nv {

using DataMessageHandler = std::function<void(int kind, const QString& text)>;

// Installs the handler (an empty one restores the default); returns the previous one.
DataMessageHandler setDataMessageHandler(DataMessageHandler handler);
void showDataMessage(int kind, const QString& text);

} // namespace nv
