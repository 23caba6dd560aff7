// The workers on SQL Server when the server goes away: a restarted server is reconnected within the
// next call and the outage is logged once, naming the server and never the password; calls while it is
// down fail naming it; a statement that runs too long is stopped by the time-out; a Windows login
// that cannot work says which setting to change; a text of several statements fails when a later one
// fails. Run against a TDS test peer of their own, which they stop and start on the same port; skipped
// when the peer's script is not there.
#include "foundation/core/ConnectSettings.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DataMessages.h"
#include "foundation/data/DataPacket.h"
#include "foundation/data/DataWorkers.h"
#include "foundation/data/DatabaseError.h"
#include "foundation/data/SharedConnection.h"
#include "foundation/data/TDmPulic.h"
#include "tests/support/TdsPeer.h"
#include "tests/support/TempAppDir.h"

#include <QElapsedTimer>
#include <QMutex>

#include <gtest/gtest.h>

using namespace nv;

namespace {

// The program's warnings, as the operator would read them on stderr.
QMutex capturedMutex;
QStringList captured;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&capturedMutex);
    captured << text;
}

class SqlServerPeer : public ::testing::Test
{
protected:
    static constexpr const char* Password = "Pw-7f3k";

    void SetUp() override
    {
        if (test::TdsPeer::script().isEmpty())
            GTEST_SKIP() << "no TDS test peer at " << test::TdsPeer::scriptLookedFor().toStdString();
        m_peer = std::make_unique<test::TdsPeer>(QStringLiteral("sa"), QString::fromLatin1(Password));
        QString error;
        ASSERT_TRUE(m_peer->createGoodsShop(&error)) << error.toStdString();
        ASSERT_TRUE(m_peer->start(&error)) << error.toStdString();
        m_dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), {});
        m_peer->selectInConnectSettings();
        m_shop = QStringLiteral("Shop/") + ConnectRec.Pass;
        setDataMessageHandler([](int, const QString&) {});
        {
            QMutexLocker lock(&capturedMutex);
            captured.clear();
        }
        m_previousHandler = qInstallMessageHandler(captureMessage);
    }

    void TearDown() override
    {
        if (m_previousHandler)
            qInstallMessageHandler(m_previousHandler);
        DataLock::run([] { SharedConnection::close(); });
        m_module.reset();
        setDataMessageHandler({});
        resetConnectSettings();
    }

    bool connect()
    {
        m_module = std::make_unique<TDmPulic>(false);
        return m_module->ConnectDatabase(QStringLiteral("sql"));
    }

    void restartPeer()
    {
        m_peer->stop();
        QString error;
        ASSERT_TRUE(m_peer->start(&error)) << error.toStdString();
    }

    static int countCaptured(const QString& part)
    {
        QMutexLocker lock(&capturedMutex);
        return int(captured.filter(part).size());
    }
    static QString allCaptured()
    {
        QMutexLocker lock(&capturedMutex);
        return captured.join(QLatin1Char('\n'));
    }

    QString goodsNames()
    {
        QVariant data;
        GetLargeDataLocal(m_shop, QStringLiteral("select name from goods order by id"), -1, data);
        if (data.metaType().id() != QMetaType::QByteArray)
            return QStringLiteral("<no packet>");
        const DataPacket packet = DataPacket::fromBytes(data.toByteArray());
        QStringList names;
        for (int r = 0; r < packet.rowCount(); ++r)
            names << packet.value(r, 0).toString();
        return names.join(QLatin1Char(','));
    }

    test::TempAppDir m_dir;
    std::unique_ptr<test::TdsPeer> m_peer;
    std::unique_ptr<TDmPulic> m_module;
    QString m_shop;
    QtMessageHandler m_previousHandler = nullptr;
};

const QString LostLine = QStringLiteral("the connection was lost");
const QString BackLine = QStringLiteral("connected again");

} // namespace

TEST_F(SqlServerPeer, RestartedServerIsReconnectedWithinTheNextCallAndLoggedOnce)
{
    ASSERT_TRUE(connect());
    EXPECT_EQ(goodsNames(), QStringLiteral("tea"));

    restartPeer();
    // The call's switch finds the link gone before anything of the call ran: it reconnects and runs.
    EXPECT_EQ(goodsNames(), QStringLiteral("tea"));
    EXPECT_TRUE(ExecSqlLocal(m_shop, QStringLiteral("insert into goods values(2, N'茶')"), false));
    EXPECT_EQ(goodsNames(), QStringLiteral("tea,茶"));
    EXPECT_EQ(countCaptured(LostLine), 1) << allCaptured().toStdString();
    EXPECT_EQ(countCaptured(BackLine), 1) << allCaptured().toStdString();
    EXPECT_EQ(countCaptured(m_peer->server()), 2) << "each line names the server";

    // A command sent straight on the connection is the first thing to find the link gone, so it may
    // have been sent: it fails; the next one runs, in the database the connection was switched to.
    restartPeer();
    EXPECT_FALSE(ExecCnLocal(m_shop, QStringLiteral("insert into goods values(3, 'lost')")));
    EXPECT_TRUE(ExecCnLocal(m_shop, QStringLiteral("insert into goods values(4, 'cn')")));
    EXPECT_EQ(goodsNames(), QStringLiteral("tea,茶,cn"));
    EXPECT_EQ(countCaptured(LostLine), 2);
    EXPECT_EQ(countCaptured(BackLine), 2);

    EXPECT_FALSE(allCaptured().contains(QString::fromLatin1(Password)));
    const QString operLog = QString::fromLocal8Bit(m_dir.readFile(QStringLiteral("Log/Oper_Log.txt")));
    EXPECT_EQ(operLog.count(LostLine), 2) << operLog.toStdString();
    EXPECT_FALSE(operLog.contains(QString::fromLatin1(Password)));
}

TEST_F(SqlServerPeer, WhileTheServerIsDownEveryCallFailsNamingItAndTheOutageIsLoggedOnce)
{
    ASSERT_TRUE(connect());
    EXPECT_EQ(goodsNames(), QStringLiteral("tea"));
    m_peer->stop();
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        try {
            UseDatabase(m_shop);
            ADD_FAILURE() << "the switch ran with the server down";
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(e.message().contains(m_peer->server())) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QString::fromLatin1(Password)));
        }
    }
    EXPECT_THROW(ExecSqlLocal(m_shop, QStringLiteral("insert into goods values(5, 'x')"), false),
                 DatabaseError);
    EXPECT_EQ(countCaptured(LostLine), 1) << allCaptured().toStdString();
    EXPECT_EQ(countCaptured(BackLine), 0);

    QString error;
    ASSERT_TRUE(m_peer->start(&error)) << error.toStdString();
    EXPECT_EQ(goodsNames(), QStringLiteral("tea"));
    EXPECT_EQ(countCaptured(LostLine), 1);
    EXPECT_EQ(countCaptured(BackLine), 1);
}

TEST_F(SqlServerPeer, ServerNotUpAtStartIsConnectedByTheFirstCallAfterIt)
{
    m_peer->stop();
    EXPECT_FALSE(connect());
    EXPECT_THROW(UseDatabase(m_shop), DatabaseError);
    QString error;
    ASSERT_TRUE(m_peer->start(&error)) << error.toStdString();
    EXPECT_EQ(goodsNames(), QStringLiteral("tea"));
    EXPECT_EQ(countCaptured(BackLine), 1) << allCaptured().toStdString();
}

TEST_F(SqlServerPeer, StatementThatRunsTooLongIsStoppedByTheTimeOut)
{
    ConnectRec.TimeOut = 1;
    ASSERT_TRUE(connect());
    QElapsedTimer timer;
    timer.start();
    // Counts far beyond what the peer gets through in a second.
    EXPECT_FALSE(ExecSqlLocal(m_shop,
                              QStringLiteral("with recursive c(x) as (select 1 union all select x + 1 from c "
                                             "where x < 200000000) select count(*) from c"),
                              false));
    EXPECT_LT(timer.elapsed(), 20000);
    // The connection is usable again (the peer, busy with the old statement, is reached anew).
    EXPECT_EQ(goodsNames(), QStringLiteral("tea"));
}

TEST_F(SqlServerPeer, WindowsLoginThatCannotWorkNamesTheKeyToChange)
{
    // No Kerberos ticket: point the ticket cache at nothing.
    const QByteArray previousCache = qgetenv("KRB5CCNAME");
    qputenv("KRB5CCNAME", "FILE:/nonexistent/nvsoft-no-ticket");
    ConnectRec.SqlConWay = 1;
    EXPECT_FALSE(connect());
    if (previousCache.isEmpty())
        qunsetenv("KRB5CCNAME");
    else
        qputenv("KRB5CCNAME", previousCache);

    const QString key = QStringLiteral("[DataBase] SqlConWay=0 with User and Pass");
    EXPECT_EQ(countCaptured(key), 1) << allCaptured().toStdString();
    const QString operLog = QString::fromLocal8Bit(m_dir.readFile(QStringLiteral("Log/Oper_Log.txt")));
    EXPECT_TRUE(operLog.contains(key)) << operLog.toStdString();
    EXPECT_TRUE(operLog.contains(m_peer->server()));
    EXPECT_TRUE(operLog.contains(QStringLiteral("sqlWindow")));
    EXPECT_FALSE(ConnectRec.DbOnline);
}

TEST_F(SqlServerPeer, TextOfSeveralStatementsFailsWhenALaterOneFailsAndTheLogNamesItsError)
{
    ASSERT_TRUE(connect());
    const struct
    {
        const char* text;
        bool succeeds;
        const char* logged; // a part of the failure's reason in the operation log
        const char* stored; // the goods afterwards: what ran before the failure stays
    } texts[] = {
        {"insert into goods values(2, 'a'); insert into goods values(1, 'duplicate key')", false,
         "Violation of PRIMARY KEY", "tea,a"},
        {"update goods set name = 'b' where id = 1; select * from no_such_table_nv", false,
         "Invalid object name 'no_such_table_nv'", "b"},
        {"select name from goods; insert into goods values(1, 'duplicate key')", false,
         "Violation of PRIMARY KEY", "tea"},
        {"insert into goods values(2, 'a'); insert into goods values(3, 'c')", true, "", "tea,a,c"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.text);
        ASSERT_TRUE(ExecSqlLocal(m_shop, QStringLiteral("delete from goods where id <> 1"), false));
        ASSERT_TRUE(ExecSqlLocal(m_shop, QStringLiteral("update goods set name = 'tea'"), false));
        m_dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), {});
        EXPECT_EQ(ExecSqlLocal(m_shop, QString::fromLatin1(t.text), false), t.succeeds);
        const QString operLog = QString::fromLocal8Bit(m_dir.readFile(QStringLiteral("Log/Oper_Log.txt")));
        if (t.succeeds)
            EXPECT_TRUE(operLog.isEmpty()) << operLog.toStdString();
        else
            EXPECT_TRUE(operLog.contains(QString::fromLatin1(t.logged))) << operLog.toStdString();
        EXPECT_EQ(goodsNames(), QString::fromLatin1(t.stored));
    }
}
