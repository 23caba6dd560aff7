// One nvclient command: its name, its argument, its help line, the exit codes it can end with, and
// the function that runs it. The commands live in one table (ClientCommands.cpp); the command line
// parser, the help text and the dispatch all read it, so a command is added by writing its function
// and one row of the table.
#pragma once

#include "client/ExitCode.h"

#include <QList>
#include <QString>

#include <functional>

namespace nv::client {

class CommandContext;

struct ClientCommand
{
    QString name;     // as typed, compared ignoring case
    QString argument; // the name of its one argument in the help ("SQL", "FILE"); empty: none
    QString help;     // one line
    QString details;  // optional: a paragraph of its own in the help (a file layout, say)
    QList<ExitCode> exitCodes;
    // Whether the command sends a database field ("name/password"): it then needs --db or Sys.ini
    // ScnDataBase and a password.
    bool usesDatabase = false;
    std::function<int(CommandContext&)> run;
    // The class called when the command line names none (--server, --progid, --clsid); empty: the
    // command line must name one (the poolers' commands). A command for another server's class sets
    // its program identifier here.
    QString defaultProgId = QString();
};

// The table, in the order the help lists it.
const QList<ClientCommand>& clientCommands();
// The command of that name (ignoring case), or null.
const ClientCommand* findClientCommand(const QString& name);

} // namespace nv::client
