// A small server program for the end-to-end tests: serves TestObject under the classes named on its
// command line, each as CLSID:ClassName:Sockets (Sockets 1 or 0), with the program identifier prefix
// "NvTest", through TComServer like the real servers. Prints "ready" once the classes are served.
#include "comserver/TComServer.h"
#include "tests/comserver/TestClasses.h"

#include "foundation/core/AppDir.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    nv::initAppDir();
    nv::com::TComServer& server = nv::com::ComServerInstance();
    server.setServerName(QStringLiteral("NvTest"));
    for (const QString& argument : app.arguments().mid(1)) {
        const QStringList parts = argument.split(QLatin1Char(':'));
        if (parts.size() != 3)
            continue;
        server.addFactory(std::make_shared<nv::com::ClassFactory>(
            nv::test::TestClassInfo(parts[0], parts[1], parts[2] == QLatin1String("1"))));
    }
    server.StartServer();
    std::printf("ready %s\n", qPrintable(server.endpoint()));
    std::fflush(stdout);
    const int code = app.exec();
    server.shutdown();
    return code;
}
