// The pool of each build served by the server object and reached through a real NvSocket: 32 clients
// on a pool of 15 are all answered with at most 15 modules busy, and a call that finds the pool full
// gets the build's lock-failure text only after waiting the timeout (short limits injected).
#include "FullPoolProbe.h"
#include "SleepyModule.h"
#include "comserver/ClientConnection.h"
#include "comserver/IniRegistryStore.h"
#include "comserver/TComServer.h"
#include "dataserver/RdmClasses.h"
#include "tests/support/RelayProcess.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using namespace nv;
using namespace nv::dataserver;
using nv::test::ProbeFullPool;
using nv::test::SleepyModule;

namespace {

// Each test runs once per build given by INSTANTIATE_TEST_SUITE_P. SetUp only starts the relay, so
// a test must call serve() before it connects, because connect() needs the classes registered and
// the server started.
class PoolThroughRelay : public ::testing::TestWithParam<const ServerBuild*>
{
protected:
    void SetUp() override
    {
        // The relay is a copy of the NvSocket program, run from the temporary folder. A port of 0
        // means it did not start, and the assertion then ends the test before serve() can run.
        port = relay.start(dir.copyProgram("NvSocket"), {}, dir.path());
        ASSERT_NE(port, 0);
    }

    // Serves the build's classes with the given limits, registered in the folder's Registry.ini.
    void serve(PoolLimits limits)
    {
        const ServerBuild& b = *GetParam();
        // This is called before the classes are made, so the static counters the tests read
        // afterwards (created, maxInside) count only the modules of this serve() call.
        SleepyModule::reset();
        // Every module the pool makes is a SleepyModule, made by the factory lambda passed along
        // with the limits.
        classes = std::make_unique<RdmClasses>(
            b, RdmOptions{limits, [] { return std::make_unique<SleepyModule>(); }});
        server = std::make_unique<com::TComServer>(
            QStringList{"server"}, std::make_shared<com::IniRegistryStore>(dir.file("Registry.ini")));
        server->setTypeLibrary(com::TypeLibraryInfo{b.executable, b.libid, 1, 0, b.libraryHelp, 0x409});
        server->addFactory(classes->moduleFactory());
        server->addFactory(classes->poolerFactory());
        // A request from the server to end is turned into a test failure instead of ending the
        // test process.
        server->setExitHandler([](int code) { ADD_FAILURE() << "the server wanted to end with " << code; });
        server->StartServer();
    }

    void connect(com::ClientConnection& c)
    {
        const ServerBuild& b = *GetParam();
        c.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId);
    }

    test::TempAppDir dir;
    test::RelayProcess relay;
    quint16 port = 0;
    std::unique_ptr<RdmClasses> classes;
    std::unique_ptr<com::TComServer> server;

public:
    // The body runs before the members are destroyed, so the server is shut down while the
    // classes, the relay and the folder still exist. The server is null when serve() was never
    // called.
    ~PoolThroughRelay() override
    {
        if (server)
            server->shutdown();
    }
};

} // namespace

TEST_P(PoolThroughRelay, ThirtyTwoClientsAreAllAnsweredByAtMostFifteenModules)
{
    // A pool of 15 with a 5000 ms timeout. Thirty-two clients making 10 calls each give 320 calls,
    // with more clients than modules, so clients have to queue for modules.
    serve(PoolLimits{15, 5000ms});
    std::atomic<int> ok{0}, failed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 32; ++i)
        clients.emplace_back([&] {
            com::ClientConnection c;
            try {
                connect(c);
            } catch (const std::exception&) {
                ++failed;
                return;
            }
            for (int k = 0; k < 10; ++k) {
                const com::CallResult r = c.call("ExecSql", {"d", "10"});
                (r.succeeded() && r.result.toBool() ? ok : failed)++;
            }
        });
    for (auto& t : clients)
        t.join();
    // Every call must succeed and return true: 32 × 10 = 320, with no failure of either a connect
    // or a call.
    EXPECT_EQ(ok.load(), 320);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_LE(SleepyModule::maxInside.load(), 15);
    // The lower bound of 8 shows that calls of different clients overlap rather than run one at a
    // time.
    EXPECT_GE(SleepyModule::maxInside.load(), 8) << "calls of different clients run side by side";
    // At most 15 modules are ever made, so the modules are reused across all 320 calls.
    EXPECT_LE(SleepyModule::created.load(), 15);
}

TEST_P(PoolThroughRelay, FullPoolAnswersWithTheLockFailureTextAfterTheTimeout)
{
    // A short 400 ms timeout keeps the late call's wait small.
    serve(PoolLimits{15, 400ms});
    com::ClientConnection late;
    // ProbeFullPool is given the connect step and the late connection. Its result is empty when
    // the fifteen holders could not all get a module.
    const auto probe = ProbeFullPool([&](com::ClientConnection& c) { connect(c); }, late);
    ASSERT_TRUE(probe) << "the fifteen holders did not all get a module";
    EXPECT_FALSE(probe->lateResult.succeeded());
    EXPECT_EQ(probe->lateResult.error.description, GetParam()->lockFailureText);
    EXPECT_EQ(probe->lateResult.error.source, GetParam()->poolerProgId);
    EXPECT_GE(probe->lateWait, 400ms);
    // The upper bound of 10 s, far above 400 ms, only catches a wait that the timeout does not
    // end.
    EXPECT_LT(probe->lateWait, 10s) << "the wait is bounded by the timeout";
    EXPECT_EQ(probe->held, 15);
    // Once the probe has returned, the same late connection gets a module, so the held modules
    // were given back.
    EXPECT_EQ(late.invoke("ExecSql", {"d", "0"}), QVariant(true)) << "the pool is whole again";
}

// Three instances, each named by the build's executable name.
INSTANTIATE_TEST_SUITE_P(Builds, PoolThroughRelay,
                         ::testing::Values(&dataServerBuild(), &posServerBuild(), &misServerBuild()),
                         [](const auto& info) { return info.param->executable.toStdString(); });
