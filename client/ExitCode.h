// nvclient's exit codes, which scripts rely on, with the line each has in the help text.
#pragma once

#include <QList>
#include <QString>

namespace nv::client {

enum ExitCode : int
{
    ExitOk = 0,            // done; the server answered True or sent a packet
    ExitRefused = 1,       // the server answered False, or the query failed (see its operation log)
    ExitUsage = 2,         // wrong command line
    ExitNoConnection = 3,  // the socket server or the server's class could not be reached
    ExitCallFailed = 4,    // the call failed on the server (its error code and message are printed)
    ExitBadInput = 5,      // an input file (Sys.ini too) could not be read or is not valid, or a
                           // packet is unreadable
    ExitWrongPassword = 6, // the server refused the database password (nothing ran)
};

struct ExitCodeText
{
    ExitCode code;
    QString text;
};

// Every exit code with its meaning, in number order.
const QList<ExitCodeText>& exitCodeTexts();

} // namespace nv::client
