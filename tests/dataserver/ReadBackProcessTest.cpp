// The read-back table through the real programs: a client reaches NvsoftDataServer through NvSocket
// and calls the operations as any till does; what was stored is read from the database outside the
// server. On the embedded engine always, on SQL Server when one is configured.
#include "DataServerProcess.h"
#include "ReadBackTable.h"

#include "comserver/ClientConnection.h"
#include "dataserver/ServerBuild.h"
#include "foundation/core/PassScramble.h"
#include "tests/support/RelayProcess.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::dataserver;

namespace {

// Carries the read-back table's writes over client connections as calls by name, with the same
// fixed user and PC values as the in-process road.
class ClientRoad : public test::WriteRoad
{
public:
    ClientRoad(com::ClientConnection& client, com::ClientConnection& otherBuild, QString db)
        : m_client(client), m_otherBuild(otherBuild), m_db(std::move(db))
    {
    }
    bool execSql(const QString& sql) override { return result(m_client.invoke("ExecSql", {m_db, sql})); }
    bool applyUpdateDelta(const QByteArray& delta, const QString& table, const QString& key) override
    {
        return result(m_client.invoke("ApplyUpdateDelta", {m_db, delta, table, key, "u", "pc"}));
    }
    bool applyupdateMD(const QByteArray& master, const QString& masterTable, const QString& masterKey,
                       const QByteArray& detail, const QString& detailTable,
                       const QString& detailKey) override
    {
        return result(m_client.invoke("ApplyupdateMD", {m_db, master, masterTable, masterKey, detail,
                                                        detailTable, detailKey, "u", "pc"}));
    }
    bool upPosXsDataList(const QByteArray& batch) override
    {
        return result(m_client.invoke("UpPosXsData_List", {m_db, batch}));
    }
    bool execSqlElsewhere(const QString& sql) override
    {
        // This uses the second build's connection, which another program serves on the same
        // database, so it is a separate writer.
        return result(m_otherBuild.invoke("ExecSql", {m_db, sql}));
    }

private:
    // The operations answer a Boolean; anything else is a fault of the road, not False.
    static bool result(const QVariant& value)
    {
        // EXPECT rather than ASSERT: a wrong type fails the test, yet the value is still converted
        // so the row can go on.
        EXPECT_EQ(value.metaType().id(), QMetaType::Bool) << value.typeName();
        return value.toBool();
    }
    com::ClientConnection& m_client;
    com::ClientConnection& m_otherBuild;
    QString m_db;
};

// Tests call start() first and then check HasFatalFailure, because an assertion inside start()
// only returns from start().
class ReadBackThroughPrograms : public ::testing::Test
{
protected:
    // Starts NvSocket, NvsoftDataServer and, on the same database, NvsoftPosServer with `sysIni`, and
    // connects `client` to the first one's pooler and `otherBuild` to the second one's.
    void start(const QByteArray& sysIni, com::ClientConnection& client, com::ClientConnection& otherBuild)
    {
        const ServerBuild& b = dataServerBuild();
        const ServerBuild& other = posServerBuild();
        // Sys.ini is written before any program starts, so both servers read the database settings
        // the test gives.
        dir.writeFile("Sys.ini", sysIni);
        // NvSocket is started first, and its port is the one both clients connect to.
        const quint16 port = m_relay.start(dir.copyProgram("NvSocket"), {}, dir.path());
        ASSERT_NE(port, 0);
        ASSERT_TRUE(test::StartDataServer(m_server, dir, b));
        ASSERT_TRUE(test::StartDataServer(m_otherServer, dir, other));
        // Both connections go through the same relay port, and the class IDs decide which build
        // answers.
        ASSERT_NO_THROW(client.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId));
        ASSERT_NO_THROW(otherBuild.connect("127.0.0.1", port, other.poolerClsid, other.poolerProgId));
    }

    test::TempAppDir dir;
    test::RelayProcess m_relay;
    test::ProgramProcess m_server;
    test::ProgramProcess m_otherServer;
};

} // namespace

TEST_F(ReadBackThroughPrograms, EmbeddedEngine)
{
    const QString password = QStringLiteral("road/pw");
    // Both database files are made empty before the servers start. The read-back rows then write
    // to Shop.
    test::CreateSqliteDatabase(dir.file("Data/Master.db"), {});
    test::CreateSqliteDatabase(dir.file("Data/Shop.db"), {});
    com::ClientConnection client, otherBuild;
    // Sys.ini holds the password as encoded by EncodePass, while the client passes it in plain
    // text after the database name.
    start(
        QStringLiteral("[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\n").arg(EncodePass(password)).toUtf8(),
        client, otherBuild);
    if (HasFatalFailure())
        return;
    // The road and the store work on the same Shop.db file, so the store reads what the server
    // wrote.
    ClientRoad road(client, otherBuild, QStringLiteral("Shop/") + password);
    test::SqliteReadBackStore store(dir.file("Data/Shop.db"));
    test::RunReadBackTable(road, store);
}

TEST_F(ReadBackThroughPrograms, SqlServer)
{
    // Without a configured SQL Server the test is skipped before any program starts.
    const auto server = test::TestSqlServer::fromEnvironment();
    if (!server)
        GTEST_SKIP() << "no SQL Server configured (NVSOFT_TEST_MSSQL_SERVER)";
    com::ClientConnection client, otherBuild;
    start(
        QStringLiteral("[DataBase]\r\nUserSqlType=mssql\r\nServer=%1\r\nUser=%2\r\nPass=%3\r\nSqlConWay=0\r\n"
                       "TimeOut=10\r\n")
            .arg(server->server, server->user, EncodePass(server->pass))
            .toUtf8(),
        client, otherBuild);
    if (HasFatalFailure())
        return;
    ClientRoad road(client, otherBuild, QStringLiteral("master/") + server->pass);
    test::SqlServerReadBackStore store(*server);
    test::RunReadBackTable(road, store);
}
