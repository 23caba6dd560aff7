// nvclient: see client/ClientTool.h.
#include "client/ClientTool.h"
#include "client/ExitCode.h"
#include "dataclient/ComSocketConnection.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/Error.h"
#include "foundation/core/ProgramLog.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

// QCoreApplication comes first, since the arguments and application directory depend on it. The
// settings are loaded and the socket connection installed before ClientTool runs. The tool's code
// becomes the process exit code, and the program name is dropped from the arguments.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    nv::ProgramLog log;
    nv::initAppDir();
    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        nv::LoadDbSettings();
    } catch (const nv::Error& e) {
        // A setting nvclient would use, such as a [DataBase] Port that is no port.
        err << "nvclient: " << e.message() << "\n";
        // A bad setting stops the program before any connection, with exit code 5.
        return nv::client::ExitBadInput;
    }
    nv::ComSocketConnection::install();
    nv::client::ClientTool tool(out, err);
    const int code = tool.run(app.arguments().mid(1));
    out.flush();
    err.flush();
    return code;
}
