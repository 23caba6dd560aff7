// The process-wide server object: start switches and start modes, registration (and its failures),
// serving at the recorded endpoint, and ending with the last object only for an automation start.
#include "comserver/TComServer.h"
#include "comserver/ClientConnection.h"
#include "comserver/IniRegistryStore.h"
#include "tests/comserver/TestClasses.h"
#include "tests/support/TempAppDir.h"

#include "foundation/core/IniFile.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace nv::com;

namespace {

// The module class is served with socket access and the pooler class without it, so the tests can
// check both kinds of registry entry.
const QString kModule = QStringLiteral("{210EDEC3-E832-43A3-8BEC-9CC135096529}");
const QString kPooler = QStringLiteral("{B1F0D66C-C1E7-4412-8ECD-CD100B81B10E}");
const QString kLib = QStringLiteral("{985C65A3-366E-49BF-96BE-67AA5DBC7FB8}");

// Passes everything to Registry.ini but fails every write from the n-th on.
class FailingStore : public IniRegistryStore
{
public:
    // Writes are counted from 1. With failFrom = 3, the first two writes pass, and the third and
    // every later one throws, which stops the registration pass partway.
    explicit FailingStore(int failFrom) : m_failFrom(failFrom) {}
    void setValue(const QString& key, const QString& name, const QString& data) override
    {
        if (++m_writes >= m_failFrom)
            throw RegistrationError(QStringLiteral("no access to ") + key);
        IniRegistryStore::setValue(key, name, data);
    }
    int writes() const { return m_writes; }

private:
    int m_failFrom;
    int m_writes = 0;
};

// Collects what the server hands to its handlers, so a test can check exits and error texts
// instead of having the process end or a message shown.
struct StartRecord
{
    std::vector<int> exits;
    QStringList reports;
    std::atomic<int> quits{0}; // the quit handler runs on the thread that released the last object
};

// The handlers hold `run` by reference, so `run` must outlive the server. Each test declares it
// first, so it is destroyed after the server.
std::unique_ptr<TComServer> makeServer(const QStringList& switches, StartRecord& run,
                                       std::shared_ptr<RegistryStore> store = nullptr)
{
    // The first element stands for the program's own name, which HasComSwitch never treats as a
    // switch. With no store, the entries end up where reg() reads them: Registry.ini in the
    // temporary folder.
    auto server = std::make_unique<TComServer>(QStringList{"NvsoftDataServer"} + switches, store);
    server->setServerPath("/opt/nvsoft/NvsoftDataServer");
    server->setExitHandler([&run](int code) { run.exits.push_back(code); });
    server->setErrorReporter([&run](const QString& text) { run.reports.append(text); });
    server->setQuitHandler([&run] { ++run.quits; });
    server->setTypeLibrary({"NvsoftDataServer", kLib, 1, 0, "NvsoftDataServer Library"});
    // The application-server and web flags on the module are what produce the Implemented
    // Categories key and Web = 1 checked below.
    auto module = nv::test::TestClassInfo(kModule, "NvSoftRdmData", true);
    module.description = "NvSoftRdmData Object";
    module.applicationServer = true;
    module.webTransport = true;
    server->addFactory(std::make_shared<ClassFactory>(module));
    server->addFactory(
        std::make_shared<ClassFactory>(nv::test::TestClassInfo(kPooler, "NvDataPooler", false)));
    return server;
}

// The "HKEY_CLASSES_ROOT\\" prefix is added here, so callers pass the bare key. "@" names the
// default value, and "<missing>" lets a test expect a value's absence.
QString reg(nv::test::TempAppDir& dir, const QString& key, const QString& name = "@")
{
    return nv::IniFile(dir.file("Registry.ini")).readString("HKEY_CLASSES_ROOT\\" + key, name, "<missing>");
}

} // namespace

// The cases show which forms count: a switch needs a leading '-' or '/' and the whole name in any
// letter case. A trailing extra letter, a backslash, no prefix at all or a lone "/" are all
// rejected.
TEST(TComServer, SwitchesNeedADashOrSlashAndTheWholeName)
{
    struct Case
    {
        QStringList args;
        const char* name;
        bool expected;
    } cases[] = {
        {{"/regserver"}, "REGSERVER", true},      {{"-RegServer"}, "REGSERVER", true},
        {{"/regserverx"}, "REGSERVER", false},    {{"\\regserver"}, "REGSERVER", false},
        {{"regserver"}, "REGSERVER", false},      {{"/"}, "", false},
        {{"x", "-Embedding"}, "EMBEDDING", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(TComServer::HasComSwitch(QStringList{"prog"} + c.args, c.name), c.expected)
            << c.args.join(' ').toStdString();
    }
    EXPECT_FALSE(TComServer::HasComSwitch({"/REGSERVER"}, "REGSERVER"))
        << "the program's own name is no switch";
}

// The order the cases show: an automation switch wins over /REGSERVER, and /REGSERVER wins over
// /UNREGSERVER whatever the argument order. An unknown switch leaves the start standalone.
TEST(TComServer, StartModeTakesTheFirstRuleThatApplies)
{
    struct Case
    {
        QStringList args;
        ServerStartMode mode;
    } cases[] = {
        {{}, StartStandalone},
        {{"/AUTOMATION"}, StartAutomation},
        {{"-embedding"}, StartAutomation},
        {{"/REGSERVER", "/AUTOMATION"}, StartAutomation},
        {{"/UNREGSERVER", "/REGSERVER"}, StartRegister},
        {{"/unregserver"}, StartUnregister},
        {{"/POS"}, StartStandalone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // The mode comes from the arguments alone; no store and no StartServer are needed for it.
        EXPECT_EQ(TComServer(QStringList{"prog"} + c.args).StartMode(), c.mode)
            << c.args.join(' ').toStdString();
    }
}

TEST(TComServer, NormalStartRegistersEverythingAndServesAtTheRecordedEndpoint)
{
    nv::test::TempAppDir dir;
    StartRecord run;
    auto server = makeServer({}, run);
    server->StartServer();
    EXPECT_TRUE(run.exits.empty());

    const QString m = "CLSID\\" + kModule;
    EXPECT_EQ(reg(dir, m), "NvSoftRdmData Object");
    EXPECT_EQ(reg(dir, m + "\\LocalServer32"), "/opt/nvsoft/NvsoftDataServer");
    EXPECT_EQ(reg(dir, m + "\\ProgID"), "NvsoftDataServer.NvSoftRdmData");
    EXPECT_EQ(reg(dir, "NvsoftDataServer.NvSoftRdmData\\Clsid"), kModule);
    EXPECT_EQ(reg(dir, m + "\\Version"), "1.0");
    EXPECT_EQ(reg(dir, m + "\\TypeLib"), kLib);
    EXPECT_EQ(reg(dir, "AppID\\" + kModule), "NvSoftRdmData Object");
    EXPECT_EQ(reg(dir, m, "AppID"), kModule);
    EXPECT_NE(reg(dir, m + "\\Implemented Categories\\" + TComServer::AppServerCategory), "<missing>");
    EXPECT_EQ(reg(dir, "Component Categories\\" + TComServer::AppServerCategory, "409"),
              "Borland DataSnap Application Servers");
    EXPECT_EQ(reg(dir, m, "Sockets"), "1");
    EXPECT_EQ(reg(dir, m, "Web"), "1");
    EXPECT_EQ(reg(dir, "TypeLib\\" + kLib + "\\1.0"), "NvsoftDataServer Library");
    // A class made with socket access off gets no Sockets value at all, rather than a "0".
    EXPECT_EQ(reg(dir, "CLSID\\" + kPooler, "Sockets"), "<missing>");
    EXPECT_EQ(reg(dir, "CLSID\\" + kPooler + "\\ProgID"), "NvsoftDataServer.NvDataPooler");

    // Both classes record the same endpoint, so one object server serves every class. The port is
    // the text after the colon.
    const QString endpoint = reg(dir, m, "Endpoint");
    ASSERT_TRUE(endpoint.startsWith("127.0.0.1:")) << endpoint.toStdString();
    EXPECT_EQ(reg(dir, "CLSID\\" + kPooler, "Endpoint"), endpoint);
    ClientConnection c;
    c.connect("127.0.0.1", endpoint.section(':', 1).toUShort(), kModule, QString());
    EXPECT_EQ(c.invoke("Who"), QVariant("NvSoftRdmData"));
    c.disconnect();
    // Where NvSocket hands clients over: a socket of this user's only, beside the endpoint.
    const QString handOff = reg(dir, m, "Handoff");
    EXPECT_EQ(reg(dir, "CLSID\\" + kPooler, "Handoff"), handOff);
    // The hand-off socket may not be read or written by group or others, and its folder may not be
    // entered by them.
    QFileInfo socket(handOff);
    ASSERT_TRUE(socket.exists()) << handOff.toStdString();
    EXPECT_EQ(socket.permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_EQ(QFileInfo(socket.path()).permissions() & (QFile::ExeGroup | QFile::ExeOther),
              QFile::Permissions())
        << "nobody else may enter its folder";

    // Shutdown removes the Endpoint and Handoff values and the socket file, but keeps the
    // registration values.
    server->shutdown();
    EXPECT_EQ(reg(dir, m, "Endpoint"), "<missing>") << "a stopped server leaves no endpoint behind";
    EXPECT_EQ(reg(dir, m, "Handoff"), "<missing>");
    EXPECT_FALSE(QFileInfo::exists(handOff));
    EXPECT_EQ(reg(dir, m, "Sockets"), "1") << "the transport values stay while the server is stopped";
}

// A register run ends through the exit handler with 0 and never starts serving, so it leaves no
// Endpoint value and an empty endpoint().
TEST(TComServer, RegisterAndUnregisterRunsEndTheProcessWithoutServing)
{
    nv::test::TempAppDir dir;
    StartRecord run;
    auto regserver = makeServer({"/REGSERVER"}, run);
    regserver->StartServer();
    EXPECT_EQ(run.exits, std::vector<int>{0});
    EXPECT_EQ(reg(dir, "CLSID\\" + kModule, "Sockets"), "1");
    EXPECT_EQ(reg(dir, "CLSID\\" + kModule, "Endpoint"), "<missing>");
    EXPECT_TRUE(regserver->endpoint().isEmpty());

    StartRecord run2;
    auto unreg = makeServer({"-unregserver"}, run2);
    unreg->StartServer();
    EXPECT_EQ(run2.exits, std::vector<int>{0});
    // Unregistering removes each of these sections entirely, not just their values.
    for (const QString& key :
         QStringList{"CLSID\\" + kModule, "CLSID\\" + kModule + "\\LocalServer32", "AppID\\" + kModule,
                     QString("NvsoftDataServer.NvSoftRdmData"), "TypeLib\\" + kLib + "\\1.0"})
        EXPECT_FALSE(nv::IniFile(dir.file("Registry.ini")).sectionExists("HKEY_CLASSES_ROOT\\" + key))
            << key.toStdString();
}

// Write 3 fails in every case. Normal and automation starts serve anyway, a register run exits
// with 1 and one error report, and an unregister run still exits with 0.
TEST(TComServer, RegistryWriteFailuresStopThePassButOnlyARegisterRunAborts)
{
    struct Case
    {
        QStringList args;
        std::vector<int> exits;
        bool serving;
    } cases[] = {
        {{}, {}, true},
        {{"/AUTOMATION"}, {}, true},
        {{"/REGSERVER"}, {1}, false},
        {{"/UNREGSERVER"}, {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        nv::test::TempAppDir dir;
        StartRecord run;
        // The store is made fresh for each case, because its write counter would otherwise carry
        // over from the case before.
        auto store = std::make_shared<FailingStore>(3);
        auto server = makeServer(c.args, run, store);
        server->StartServer();
        EXPECT_EQ(run.exits, c.exits) << c.args.join(' ').toStdString();
        EXPECT_EQ(!server->endpoint().isEmpty(), c.serving) << c.args.join(' ').toStdString();
        if (c.args == QStringList{"/REGSERVER"}) {
            ASSERT_EQ(run.reports.size(), 1);
            EXPECT_EQ(run.reports[0], "Error creating system registry entry");
        }
        if (c.serving) {
            // The pass stopped at the failing write: nothing after it was written.
            EXPECT_EQ(reg(dir, "CLSID\\" + kModule, "Sockets"), "<missing>");
            ClientConnection client;
            // The port is taken from the server itself, since the failed pass may have left the
            // Endpoint value unwritten.
            client.connect("127.0.0.1", server->objectServer().port(), kModule, QString());
            EXPECT_EQ(client.invoke("Add", {1, 2}), QVariant(3));
        }
    }
}

// An address that cannot be parsed makes listening fail, and the start ends with 1 and a report
// that names the address.
TEST(TComServer, ServingFailureAbortsTheStartWithItsText)
{
    nv::test::TempAppDir dir;
    StartRecord run;
    auto server = makeServer({}, run);
    ObjectServer::Options options;
    options.address = "not-an-address";
    server->setObjectServerOptions(options);
    server->StartServer();
    EXPECT_EQ(run.exits, std::vector<int>{1});
    ASSERT_EQ(run.reports.size(), 1);
    EXPECT_TRUE(run.reports[0].contains("not-an-address")) << run.reports[0].toStdString();
}

TEST(TComServer, OnlyAnAutomationStartEndsWithItsLastObject)
{
    for (const bool automation : {true, false}) {
        nv::test::TempAppDir dir;
        StartRecord run;
        auto server = makeServer(automation ? QStringList{"/Embedding"} : QStringList{}, run);
        server->StartServer();
        {
            // The block scope matters: leaving it destroys both connections, and that is what
            // brings the count to 0 below.
            ClientConnection first, second;
            first.connect("127.0.0.1", server->objectServer().port(), kModule, QString());
            second.connect("127.0.0.1", server->objectServer().port(), kPooler, QString());
            EXPECT_EQ(server->ObjectCount(), 2);
            first.disconnect();
            QElapsedTimer t;
            t.start();
            // The server sees the release some time after disconnect() returns, so the count is
            // polled for up to 10 s.
            while (server->ObjectCount() != 1 && t.elapsed() < 10000)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(run.quits.load(), 0) << "objects remain";
        }
        QElapsedTimer t;
        t.start();
        while (server->ObjectCount() != 0 && t.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(server->ObjectCount(), 0);
        // The count reaches 0 just before the quit handler runs: give it the time to.
        t.restart();
        // With no quit expected, a 300 ms wait keeps the test short while still catching a quit
        // that comes a little late.
        while (run.quits.load() == 0 && t.elapsed() < (automation ? 10000 : 300))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(run.quits.load(), automation ? 1 : 0);
    }
}
