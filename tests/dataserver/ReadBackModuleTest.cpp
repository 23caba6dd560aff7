// The read-back table in process: the data module's operations called directly, on the embedded
// engine and, when one is configured, on SQL Server.
#include "ReadBackTable.h"
#include "tests/foundation/data/SqliteFixture.h"

#include "dataserver/RemoteDataModule.h"

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::dataserver;

namespace {

// Carries the read-back table's writes straight to RemoteDataModule methods, always with the user
// "u" and the PC name "pc".
class ModuleRoad : public test::WriteRoad
{
public:
    ModuleRoad(RemoteDataModule& module, RemoteDataModule& other, QString db)
        : m_module(module), m_other(other), m_db(std::move(db))
    {
    }
    bool execSql(const QString& sql) override { return m_module.ExecSql(m_db, sql); }
    bool applyUpdateDelta(const QByteArray& delta, const QString& table, const QString& key) override
    {
        return m_module.ApplyUpdateDelta(m_db, delta, table, key, "u", "pc");
    }
    bool applyupdateMD(const QByteArray& master, const QString& masterTable, const QString& masterKey,
                       const QByteArray& detail, const QString& detailTable,
                       const QString& detailKey) override
    {
        return m_module.ApplyupdateMD(m_db, master, masterTable, masterKey, detail, detailTable, detailKey,
                                      "u", "pc");
    }
    bool upPosXsDataList(const QByteArray& batch) override { return m_module.UpPosXsData_List(m_db, batch); }
    // This goes through the second module, which has a connection of its own, so a lock left open
    // by the first module would show up here.
    bool execSqlElsewhere(const QString& sql) override { return m_other.ExecSql(m_db, sql); }

private:
    RemoteDataModule& m_module;
    RemoteDataModule& m_other; // another module: a connection of its own
    QString m_db;
};

// The int parameter is the row of the read-back table to run. The fixture's folder holds the
// embedded database that each row writes.
class ReadBackInProcess : public test::SqliteFixture, public ::testing::WithParamInterface<int>
{
protected:
    RemoteDataModule module{16 * 1024 * 1024};
    RemoteDataModule other{16 * 1024 * 1024};
};

class ReadBackInProcessSqlServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test is skipped when the environment names no SQL Server.
        server = test::TestSqlServer::fromEnvironment();
        if (!server)
            GTEST_SKIP() << "no SQL Server configured (NVSOFT_TEST_MSSQL_SERVER)";
        // The connection settings are shared state read when TDmPulic connects, so they are reset
        // and filled in before the module is made.
        resetConnectSettings();
        ConnectRec.UserSqlType = QStringLiteral("mssql");
        ConnectRec.SqlConWay = 0;
        ConnectRec.TimeOut = 10;
        ConnectRec.Server = server->server;
        ConnectRec.User = server->user;
        ConnectRec.Pass = server->pass;
        m_module = std::make_unique<TDmPulic>(false);
        ASSERT_TRUE(m_module->ConnectDatabase(QStringLiteral("sql")));
    }
    // The shared connection is closed under DataLock only when SetUp got as far as making the
    // module. The settings are then reset so SetUp's values do not carry over into later tests.
    void TearDown() override
    {
        if (m_module)
            DataLock::run([] { SharedConnection::close(); });
        m_module.reset();
        resetConnectSettings();
    }

    test::TempAppDir m_dir;
    std::optional<test::TestSqlServer> server;
    std::unique_ptr<TDmPulic> m_module;
    RemoteDataModule module{16 * 1024 * 1024};
    RemoteDataModule other{16 * 1024 * 1024};
};

} // namespace

TEST_P(ReadBackInProcess, EmbeddedEngine)
{
    ModuleRoad road(module, other, QStringLiteral("Shop/pa/ss"));
    test::SqliteReadBackStore store(m_dir.file("Data/Shop.db"));
    test::RunReadBackRow(GetParam(), road, store);
}

// Range gives each row of the table a test of its own, named from the row's description by
// ReadBackRowName.
INSTANTIATE_TEST_SUITE_P(Rows, ReadBackInProcess, ::testing::Range(0, test::ReadBackRowCount()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return test::ReadBackRowName(info.param);
                         });

// On SQL Server the whole table runs in one test, and each row resets the schema first.
TEST_F(ReadBackInProcessSqlServer, SqlServer)
{
    ModuleRoad road(module, other, QStringLiteral("master/") + server->pass);
    test::SqlServerReadBackStore store(*server);
    test::RunReadBackTable(road, store);
}
