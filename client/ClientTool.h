// nvclient: the operators' command-line client of the data exchange servers. It connects through the
// socket server to a pooler (by --server data|pos|mis, or --progid/--clsid) and runs one command from
// the command table (ClientCommand.h): a query (printed as a table, or JSON with --json), a
// statement, a direct command, the server time, the logged-in users, a change delta from a JSON file,
// or the upload of a batch file. The database password is never taken from the command line (it
// would show in the process list): it comes from a file, the environment, or the scrambled ScnPass of
// Sys.ini. Exit codes: ExitCode.h.
#pragma once

#include "client/ExitCode.h"
#include "foundation/data/SocketConnection.h"

#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>

namespace nv::client {

class ClientTool
{
public:
    using ConnectionFactory = std::function<std::unique_ptr<SocketConnection>()>;

    ClientTool(QTextStream& out, QTextStream& err, ConnectionFactory factory = {});

    // Runs the command line (arguments without the program name); returns the exit code.
    int run(const QStringList& arguments);

    // Made from the command and option tables.
    static QString helpText();

private:
    int usage(const QString& message);

    QTextStream& m_out;
    QTextStream& m_err;
    ConnectionFactory m_factory;
};

} // namespace nv::client
