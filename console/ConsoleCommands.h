// The texts the console obeys on its control port, compared exactly (the whole text, letter case
// kept, no trimming), tested in table order; the first match acts.
#pragma once

#include <QByteArray>

namespace nv::console {

struct ConsoleCommand
{
    enum Kind
    {
        None,          // anything else: nothing happens
        ResetPos,      // "reset pos"
        ResetIp,       // "reset ip"
        ResetMis,      // "reset mis"
        ResetData,     // "reset data"
        TryConn,       // "try conn"
        CloseComputer, // "close computer"
        ResetComputer, // "reset computer"
        Contrl         // "contrl" + a decimal digit (the rest ignored): ExitWindowsBy(code)
    };
    Kind kind = None;
    int code = 0; // Contrl only

    // Whether obeying it does something: not for an unknown text, nor for "contrl" with a digit
    // that names no action.
    bool acts() const;
};

ConsoleCommand matchConsoleCommand(const QByteArray& text);

} // namespace nv::console
