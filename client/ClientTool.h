// nvclient: the operators' command-line client of the data exchange servers. It connects through the
// socket server to a pooler (by --server data|pos|mis, or --progid/--clsid) and runs one command:
// a query (printed as a table, or JSON with --json), a statement, a direct command, the server time,
// the logged-in users, a change delta from a JSON file, or the upload of a batch file. The database
// password is never taken from the command line (it would show in the process list): it comes from
// the environment, a file, or the scrambled ScnPass of Sys.ini.
//
// Exit codes (a script can rely on them):
#pragma once

#include "foundation/data/SocketConnection.h"

#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>

namespace nv::client {

enum ExitCode : int
{
    ExitOk = 0,           // done; the server answered True or sent a packet
    ExitRefused = 1,      // the server answered False or sent no packet (wrong password, failing SQL)
    ExitUsage = 2,        // wrong command line
    ExitNoConnection = 3, // the socket server or the pooler could not be reached
    ExitCallFailed = 4,   // the call failed on the server (its error code and message are printed)
    ExitBadInput = 5,     // an input file could not be read or is not valid, or a packet is unreadable
};

class ClientTool
{
public:
    using ConnectionFactory = std::function<std::unique_ptr<SocketConnection>()>;

    ClientTool(QTextStream& out, QTextStream& err, ConnectionFactory factory = {});

    // Runs the command line (arguments without the program name); returns the exit code.
    int run(const QStringList& arguments);

    static QString helpText();

private:
    QTextStream& m_out;
    QTextStream& m_err;
    ConnectionFactory m_factory;
};

} // namespace nv::client
