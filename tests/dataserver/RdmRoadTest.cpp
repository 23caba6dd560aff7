// The pooler and module classes served in-process and called over a real connection: dispatch names
// and DISPIDs, failures as result codes with the server's message and source. The pool under many
// clients is PoolRoadTest's, on this road and the others.
#include "SleepyModule.h"
#include "comserver/ClientConnection.h"
#include "comserver/ObjectServer.h"
#include "dataserver/RdmClasses.h"
#include "dataserver/RdmDispatch.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <stdexcept>

using namespace nv::dataserver;
using nv::test::SleepyModule;
namespace com = nv::com;

namespace {

// Serves the data server build's module and pooler classes from an ObjectServer in this process,
// with the given pool limits or their defaults.
struct Road
{
    explicit Road(PoolLimits limits = {})
        : classes(dataServerBuild(), RdmOptions{limits, [] { return std::make_unique<SleepyModule>(); }})
    {
        // This runs after the classes are built and before the server listens, so SleepyModule is
        // reset before any call can reach a module.
        SleepyModule::reset();
        server.addClass(classes.moduleFactory());
        server.addClass(classes.poolerFactory());
        QString error;
        // A failed listen is reported, but the constructor goes on.
        if (!server.listen(com::ObjectServer::Options(), &error))
            ADD_FAILURE() << error.toStdString();
    }
    // server is declared after classes, so it is destroyed first. Stopping it here ends serving
    // before either member goes away.
    ~Road() { server.stop(); }
    // With pooler true the client reaches the pooler class. With false it connects to the module
    // class directly, bypassing the pool.
    void connect(com::ClientConnection& c, bool pooler = true)
    {
        const ServerBuild& b = dataServerBuild();
        c.connect("127.0.0.1", server.port(), pooler ? b.poolerClsid : b.moduleClsid,
                  pooler ? b.poolerProgId : b.moduleProgId);
    }
    RdmClasses classes;
    com::ObjectServer server;
};

} // namespace

TEST(RdmDispatch, OperationNamesParametersAndDispIds)
{
    const com::DispatchTable& t = rdmDispatchTable(posServerBuild());
    EXPECT_EQ(t.interfaceName(), "INvSoftRdmPos");
    // Each list holds the parameter names in order with the return value last, and that last name
    // is also checked as returnValue()'s name.
    const struct
    {
        const char* name;
        int dispId;
        QStringList params;
    } expected[] = {
        {"GetLargeData", 301, {"DBName", "CmdStr", "Rcount", "Rvalue"}},
        {"ExecSql", 302, {"DBName", "CmdStr", "Rvalue"}},
        {"GetServerTime", 303, {"Rvalue"}},
        {"ExecCn", 304, {"DBName", "CmdStr", "Rvalue"}},
        {"ApplyUpdateDelta",
         305,
         {"DBName", "Delta", "TableName", "KeyField", "UserCode", "PcName", "Rvalue"}},
        {"ApplyupdateMD",
         306,
         {"DBName", "Mdelta", "MtableName", "MkeyField", "Ddetla", "DtableName", "DkeyField", "UserCode",
          "PcName", "Rvalue"}},
        {"GetLoginUserInfo", 307, {"Rvalue"}},
        {"UpPosXsData_List", 308, {"DBName", "ValueList", "Ret"}},
        {"AS_GetProviderNames", 20000003, {"Result"}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const com::MethodInfo* m = t.find(QString::fromLatin1(e.name));
        ASSERT_TRUE(m) << e.name;
        EXPECT_EQ(m->name, e.name);
        EXPECT_EQ(m->dispId, e.dispId) << e.name;
        QStringList params;
        for (const auto& p : m->params)
            params << p.name;
        EXPECT_EQ(params, e.params) << e.name;
        ASSERT_TRUE(m->returnValue()) << e.name;
        EXPECT_EQ(m->returnValue()->name, e.params.last());
    }
    // The table has 15 methods in all, though only nine are looked up here.
    EXPECT_EQ(t.methods().size(), 15);
}

TEST(RdmRoad, PoolerForwardsCallsAndOutputs)
{
    Road road;
    com::ClientConnection c;
    road.connect(c);
    EXPECT_EQ(c.invoke("GetServerTime").toString(), "2005-01-01 13:05:09");
    // The lower-case name is expected to reach GetLargeData.
    EXPECT_EQ(c.invoke("getlargedata", {"db/pw", "select 1", 5}).toString(), "db/pw|select 1|5");
    EXPECT_EQ(c.invoke("ApplyupdateMD", {"d", 1, "M", "K", 2, "D", "K", "u", "pc"}), QVariant(true));
    EXPECT_EQ(c.invoke("ApplyupdateMD", {"d", 1, "M", "K", 3, "D", "K", "u", "pc"}), QVariant(false));
    EXPECT_EQ(c.invoke("UpPosXsData_List", {"d", QByteArray("zz")}), QVariant(true));
    const com::CallResult r = c.call("AS_ApplyUpdates", {"p", QVariant(), 0, 0, QVariant()});
    ASSERT_TRUE(r.succeeded());
    // Out argument 3 is ErrorCount in AS_ApplyUpdates(ProviderName, Delta, MaxErrors, ErrorCount,
    // OwnerData).
    EXPECT_EQ(r.outArgs.value(3).toInt(), 3);
    EXPECT_EQ(road.classes.pool().instanceCount(), 1) << "calls one after another share one instance";
}

TEST(RdmRoad, ModuleFailureReachesTheClientWithMessageAndSource)
{
    Road road;
    com::ClientConnection c;
    road.connect(c);
    const com::CallResult r = c.call("ExecSql", {"d", "fail"});
    // A module failure reaches the client as E_UNEXPECTED with the module's message. The source is
    // the pooler's ProgID when the call went through the pooler.
    EXPECT_EQ(r.hresult, com::E_UNEXPECTED);
    EXPECT_EQ(r.error.description, "statement refused");
    EXPECT_EQ(r.error.source, dataServerBuild().poolerProgId);
    EXPECT_EQ(r.error.iid, dataServerBuild().iid);
    // No module stays held after the failed call, so the next call can get one.
    EXPECT_EQ(road.classes.pool().heldCount(), 0);
    EXPECT_EQ(c.invoke("ExecSql", {"d", "0"}), QVariant(true)) << "the instance is usable again";

    com::ClientConnection direct;
    road.connect(direct, false);
    const com::CallResult d = direct.call("ExecSql", {"d", "fail"});
    // Called on the module class directly, the same failure names the module's ProgID as its
    // source instead.
    EXPECT_EQ(d.error.source, dataServerBuild().moduleProgId);
}
