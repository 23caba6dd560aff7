// The check centre's probe of a pooler through a relay in this process. A server killed with -9
// leaves its "Endpoint" in Registry.ini, and the server of another programs' folder may come to listen
// on that port: the relay then refuses the pooler's clients, and the probe must not take the other
// server's answer at the endpoint for a sign of life (it would report a busy relay and leave the pooler
// down); it reports the pooler unreachable, which has it started again.
#include "checkserver/RelayProber.h"

#include "comserver/IniRegistryStore.h"
#include "socketserver/SocketRelay.h"
#include "tests/comserver/ServedClass.h"
#include "tests/support/TempAppDir.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nv::com;
using nv::checkserver::CheckedPooler;
using nv::checkserver::ProbeResult;
using nv::checkserver::RelayProber;

namespace {

const QString kPooler = QStringLiteral("{AAAAAAAA-0000-4000-8000-00000000000A}");

} // namespace

TEST(RelayProber, AnotherFoldersServerAtThePoolersEndpointIsNoSignOfLife)
{
    nv::test::TempAppDir dir;
    nv::test::ServedClass own(kPooler, "FolderA");
    ASSERT_TRUE(own.listening());
    QTemporaryDir otherFolder;
    ASSERT_TRUE(otherFolder.isValid());
    nv::test::ServedClass other(kPooler, "FolderB", true,
                                std::make_shared<IniRegistryStore>(otherFolder.filePath("Registry.ini")));
    ASSERT_TRUE(other.listening());
    nv::relay::RelaySettings settings;
    settings.address = "127.0.0.1";
    settings.port = 0;
    nv::relay::SocketRelay relay;
    QString error;
    ASSERT_TRUE(relay.start(settings, &error)) << error.toStdString();

    const CheckedPooler pooler{"test data exchange server", kPooler, "NvTest.FolderA", "NvTest.exe"};
    const struct
    {
        const char* name;
        QString endpoint; // the pooler's "Endpoint" in this folder's registry
        ProbeResult::Outcome expected;
    } cases[] = {
        {"its own server", own.server().endpoint(), ProbeResult::Reached},
        {"another folder's server at the port it left", other.server().endpoint(), ProbeResult::Unreachable},
    };
    IniRegistryStore registry;
    registry.deleteValue("CLSID\\" + kPooler, "Handoff");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        registry.setValue("CLSID\\" + kPooler, "Endpoint", c.endpoint);
        const ProbeResult result = RelayProber().probe(pooler, "127.0.0.1", relay.port());
        EXPECT_EQ(result.outcome, c.expected) << result.error.toStdString();
        if (c.expected == ProbeResult::Unreachable) {
            EXPECT_TRUE(result.error.contains(QStringLiteral("%1 is not its server").arg(c.endpoint)))
                << result.error.toStdString();
        }
    }
}
