// The workers against a real SQL Server, run only when one is configured in the environment:
//   NVSOFT_TEST_MSSQL_SERVER (e.g. "127.0.0.1,1433"), NVSOFT_TEST_MSSQL_USER, NVSOFT_TEST_MSSQL_PASS.
// Without them every test here is skipped.
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DataPacket.h"
#include "foundation/data/DataWorkers.h"
#include "foundation/data/DatabaseError.h"
#include "foundation/data/SharedConnection.h"
#include "foundation/data/TDmPulic.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

using namespace nv;

namespace {

// Each test starts from reset connection settings that point at the configured server, with a
// TDmPulic module already connected through them. m_field is the "database/password" text the data
// workers take, here naming master with the configured password.
class SqlServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An unset or empty server variable skips before any settings are touched, so TearDown
        // finds m_module null and closes nothing.
        if (qEnvironmentVariableIsEmpty("NVSOFT_TEST_MSSQL_SERVER"))
            GTEST_SKIP()
                << "no SQL Server configured (NVSOFT_TEST_MSSQL_SERVER; scripts/test sets it when it "
                   "finds the TDS test peer at ../shared/tds-peer/tds_peer.py)";
        resetConnectSettings();
        ConnectRec.UserSqlType = QStringLiteral("mssql");
        ConnectRec.SqlConWay = 0;
        ConnectRec.TimeOut = 10;
        ConnectRec.Server = qEnvironmentVariable("NVSOFT_TEST_MSSQL_SERVER");
        ConnectRec.User = qEnvironmentVariable("NVSOFT_TEST_MSSQL_USER");
        ConnectRec.Pass = qEnvironmentVariable("NVSOFT_TEST_MSSQL_PASS");
        // The module must connect before any worker runs. If the ASSERT fails, gtest still calls
        // TearDown, and m_module is already set, so the shared connection is closed there.
        m_module = std::make_unique<TDmPulic>(false);
        ASSERT_TRUE(m_module->ConnectDatabase(QStringLiteral("sql")));
        m_field = QStringLiteral("master/") + ConnectRec.Pass;
    }
    void TearDown() override
    {
        // The shared connection is reached through DataLock::run, as the workers reach it, and
        // only once SetUp got as far as creating the module.
        if (m_module)
            DataLock::run([] { SharedConnection::close(); });
        // Resetting again keeps this server's settings out of whatever test runs next.
        resetConnectSettings();
    }

    test::TempAppDir m_dir;
    std::unique_ptr<TDmPulic> m_module;
    QString m_field;
};

} // namespace

TEST_F(SqlServer, QueryPacketTypesFromTheServer)
{
    QVariant data;
    GetLargeDataLocal(
        m_field,
        QStringLiteral("select cast(-5 as int) i, cast(3 as smallint) s, cast(255 as tinyint) t, "
                       "cast(9000000000 as bigint) b, cast(1 as bit) f, cast(12.5 as money) m, "
                       "cast(1.25 as decimal(9,2)) d, cast(N'中文' as nvarchar(10)) w, "
                       "cast('x' as varchar(10)) v, cast('2005-01-01 13:05:09' as datetime) dt, "
                       "cast(0.5 as float) fl, cast(0x00ff as varbinary(4)) bin"),
        -1, data);
    // The worker answers a query with packet bytes in a QByteArray, which DataPacket::fromBytes
    // turns back into rows and typed fields.
    ASSERT_EQ(data.metaType().id(), QMetaType::QByteArray);
    const DataPacket packet = DataPacket::fromBytes(data.toByteArray());
    ASSERT_EQ(packet.rowCount(), 1);
    // The order follows the select's columns: tinyint is expected as Word, money as Currency,
    // decimal as BCD, nvarchar as WideString, varchar as String and varbinary as Blob.
    const FieldType expected[] = {FieldType::Integer,  FieldType::Smallint,   FieldType::Word,
                                  FieldType::Largeint, FieldType::Boolean,    FieldType::Currency,
                                  FieldType::BCD,      FieldType::WideString, FieldType::String,
                                  FieldType::DateTime, FieldType::Float,      FieldType::Blob};
    // The field's name is streamed on failure so a mismatch names its column.
    for (int c = 0; c < packet.fieldCount(); ++c)
        EXPECT_EQ(packet.field(c).type, expected[c]) << packet.field(c).name.toStdString();
    // Currency holds money scaled by 10000, so 12.5 arrives as 125000.
    EXPECT_EQ(packet.value(0, 5), QVariant::fromValue(Currency{125000}));
    EXPECT_EQ(packet.value(0, 7), QVariant(QStringLiteral("中文")));
    // The datetime is compared as local time, with no zone conversion.
    EXPECT_EQ(packet.value(0, 9), QVariant(QDateTime(QDate(2005, 1, 1), QTime(13, 5, 9), Qt::LocalTime)));
}

TEST_F(SqlServer, SwitchFailuresRaiseAndBatchesRunWhole)
{
    // An unknown database raises DatabaseError, while a wrong password for an existing one only
    // returns false.
    EXPECT_THROW(UseDatabase(QStringLiteral("no_such_database_nv/") + ConnectRec.Pass), DatabaseError);
    EXPECT_FALSE(UseDatabase(QStringLiteral("master/not-the-password")));
    // @x is declared in the first line and used in the later ones, so this succeeds only when the
    // three lines go to the server as one batch.
    EXPECT_TRUE(
        ExecSqlLocal(m_field, QStringLiteral("declare @x int\nset @x = 1\nselect @x = @x + 1"), false));
    // A missing table is reported as false, not as an exception.
    EXPECT_FALSE(ExecSqlLocal(m_field, QStringLiteral("select * from no_such_table_nv"), false));
}
