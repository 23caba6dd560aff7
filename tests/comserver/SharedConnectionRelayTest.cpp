// One client connection shared by many threads, through a real NvSocket process to a served class:
// the relay copies the frames of every caller and of the server's callbacks both ways, and each
// caller still gets its own replies.
#include "comserver/IniRegistryStore.h"
#include "comserver/TComServer.h"
#include "tests/comserver/SharedCalls.h"
#include "tests/support/RelayProcess.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

using namespace nv::com;

namespace {

const QString kClsid = QStringLiteral("{11111111-2222-3333-4444-5555555555AB}");

TEST(SharedConnectionThroughRelay, EveryThreadGetsItsOwnRepliesWhileTheServerCallsBack)
{
    nv::test::TempAppDir dir;
    nv::test::RelayProcess relay;
    const quint16 port = relay.start(dir.copyProgram("NvSocket"), {}, dir.path());
    ASSERT_NE(port, 0);
    TComServer server(QStringList{"server"}, std::make_shared<IniRegistryStore>(dir.file("Registry.ini")));
    server.setTypeLibrary(
        {"SharedTest", "{11111111-2222-3333-4444-5555555555AC}", 1, 0, "Shared test", 0x409});
    server.addFactory(std::make_shared<ClassFactory>(nv::test::TestClassInfo(kClsid, "Shared", true)));
    server.setExitHandler([](int code) { ADD_FAILURE() << "the server wanted to end with " << code; });
    server.StartServer();

    for (const nv::test::SharingCase& row : nv::test::SharingCases) {
        SCOPED_TRACE(row.name);
        ClientConnection c;
        c.connect("127.0.0.1", port, kClsid, QString());
        nv::test::ShareOneConnection(c, row.callback);
    }
}

} // namespace
