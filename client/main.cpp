// nvclient: see client/ClientTool.h.
#include "client/ClientTool.h"
#include "dataclient/ComSocketConnection.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/ProgramLog.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    nv::ProgramLog log;
    nv::initAppDir();
    nv::LoadDbSettings();
    nv::ComSocketConnection::install();
    QTextStream out(stdout);
    QTextStream err(stderr);
    nv::client::ClientTool tool(out, err);
    const int code = tool.run(app.arguments().mid(1));
    out.flush();
    err.flush();
    return code;
}
