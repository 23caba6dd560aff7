// The upload batch on a real embedded database: every statement of a batch runs, a failing one is
// rolled back to its savepoint (or, when the engine rolled back the group with it, the group runs
// again without it), logged and skipped; a busy database stops the batch with False, the
// groups committed before it staying; a damaged, truncated or oversized batch runs nothing and gives
// False; the password is checked before anything is unpacked. On SQL Server (a TDS test peer of the
// tests' own) a statement stopped by the time-out or by a lost connection stops the batch too.
#include "tests/foundation/data/SqliteFixture.h"

#include "UploadStream.h"
#include "dataserver/UploadBatch.h"
#include "foundation/core/AnsiText.h"
#include "foundation/core/AppDir.h"
#include "foundation/data/DataMessages.h"
#include "foundation/data/ModuleConnection.h"
#include "tests/memdata/MemStreamWriter.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TdsPeer.h"
#include "tests/support/TempAppDir.h"

#include <QSqlQuery>

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <thread>

using namespace nv;
using namespace nv::dataserver;
using nv::test::UploadBatchBytes;

namespace {

class Upload : public nv::test::SqliteFixture
{
protected:
    void SetUp() override
    {
        SqliteFixture::SetUp();
        createDatabase("Pos", {"create table sales(id int primary key, note varchar(40))"});
    }
    int salesCount() { return peek("Pos", "select count(*) from sales").toInt(); }
    const QString db = QStringLiteral("Pos/pa/ss");
};

QStringList inserts(int n, int from = 1)
{
    QStringList list;
    for (int i = from; i < from + n; ++i)
        list << QStringLiteral("insert into sales values(%1, 'sale %1')").arg(i);
    return list;
}

// Another writer of a database file holding its write lock, as a transaction of another program
// would, until release() or the end of the scope.
class WriteLockHolder
{
public:
    explicit WriteLockHolder(const QString& file) : m_name(QStringLiteral("holder.") + file)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open());
        EXPECT_TRUE(QSqlQuery(db).exec(QStringLiteral("begin immediate"))) << file.toStdString();
    }
    ~WriteLockHolder()
    {
        release();
        QSqlDatabase::removeDatabase(m_name);
    }
    void release()
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen()) {
            QSqlQuery(db).exec(QStringLiteral("rollback"));
            db.close();
        }
    }

private:
    QString m_name;
};

} // namespace

TEST_F(Upload, BusyDatabaseStopsTheBatchWithFalseAndTheTillSendsItAgain)
{
    ConnectRec.TimeOut = 1; // the busy wait, in seconds
    const QByteArray batch = UploadBatchBytes(inserts(3));
    {
        WriteLockHolder other(appFile(QStringLiteral("Data/Pos.db")));
        EXPECT_FALSE(UploadBatch::UpPosXsData_List(db, batch));
        EXPECT_EQ(salesCount(), 0);
    }
    const QString log = DecodeAnsi(operLog());
    EXPECT_TRUE(
        log.contains(QStringLiteral("-- upload batch stopped: the database could not be used (database "
                                    "is locked). 0 of its statements ran; 0 of them are stored")))
        << log.toStdString();
    // Sent again once the other writer is done, the batch is stored whole.
    EXPECT_TRUE(UploadBatch::UpPosXsData_List(db, batch));
    EXPECT_EQ(salesCount(), 3);
}

TEST_F(Upload, GroupsCommittedBeforeABusyDatabaseStayAndTheLogCountsThem)
{
    ConnectRec.TimeOut = 1;
    const QByteArray batch = UploadBatchBytes(inserts(250));
    std::unique_ptr<WriteLockHolder> other;
    EXPECT_FALSE(UploadBatch::UpPosXsData_List(db, batch, TClassZip::kDefaultInflateCap, [&] {
        if (!other)
            other = std::make_unique<WriteLockHolder>(appFile(QStringLiteral("Data/Pos.db")));
    }));
    other.reset();
    EXPECT_EQ(salesCount(), int(UploadBatch::kStatementsPerJob));
    QString log = DecodeAnsi(operLog());
    EXPECT_TRUE(log.contains(QStringLiteral("insert into sales values(101, 'sale 101')\r\n-- upload batch "
                                            "stopped: the database could not be used (database is locked). "
                                            "100 of its statements ran; 100 of them are stored and 0 were "
                                            "rolled back. This statement, its number 101,")))
        << log.toStdString();
    // Sent again: the statements stored already fail on their keys and are skipped, the rest run.
    EXPECT_TRUE(UploadBatch::UpPosXsData_List(db, batch));
    EXPECT_EQ(salesCount(), 250);
    log = DecodeAnsi(operLog());
    EXPECT_EQ(log.count(QStringLiteral("UNIQUE constraint failed")), 100) << log.toStdString();
}

TEST_F(Upload, FailingStatementIsRolledBackWholeToItsSavepoint)
{
    // The second text fails at its second statement: its first is undone with it, while the
    // statements around it, in the same transaction, stay.
    const QStringList batch = {"insert into sales values(1, 'a')",
                               "insert into sales values(2, 'b'); insert into sales values(1, 'again')",
                               "insert into sales values(3, 'c')"};
    EXPECT_TRUE(UploadBatch::UpPosXsData_List(db, UploadBatchBytes(batch)));
    EXPECT_EQ(peek("Pos", "select group_concat(id) from (select id from sales order by id)").toString(),
              QStringLiteral("1,3"));
    EXPECT_EQ(DecodeAnsi(operLog()).count(QStringLiteral("insert into sales values(2, 'b')")), 1);
}

TEST_F(Upload, StatementThatMakesTheEngineRollBackTheGroupIsLoggedAndSkippedAlone)
{
    // The trigger's rollback ends the whole transaction, taking the group's earlier statements along:
    // they must run again, while the statement fails on its own as it would alone, and is logged once,
    // as is a failing statement before it.
    test::CreateSqliteDatabase(
        appFile(QStringLiteral("Data/Pos.db")),
        {"create trigger refuse before insert on sales when new.note = 'refused' begin "
         "select raise(rollback, 'the till may not send this'); end"});
    const QStringList batch = {"insert into sales values(1, 'a')", "insert into sales values(1, 'again')",
                               "insert into sales values(2, 'refused')", "insert into sales values(3, 'c')"};
    EXPECT_TRUE(UploadBatch::UpPosXsData_List(db, UploadBatchBytes(batch)));
    EXPECT_EQ(peek("Pos", "select group_concat(id) from (select id from sales order by id)").toString(),
              QStringLiteral("1,3"));
    const QString log = DecodeAnsi(operLog());
    EXPECT_EQ(log.count(QStringLiteral("the till may not send this")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("UNIQUE constraint failed")), 1) << log.toStdString();
}

TEST_F(Upload, FailingStatementIsLoggedAndSkipped)
{
    QStringList batch = inserts(1000);
    batch[499] = "insert into nosuchtable values(1)";
    EXPECT_TRUE(UploadBatch::UpPosXsData_List(db, UploadBatchBytes(batch)));
    EXPECT_EQ(salesCount(), 999);
    // Every other statement ran: the ids stored are 1 to 1000 but the 500th.
    QStringList expected;
    for (int id = 1; id <= 1000; ++id)
        if (id != 500)
            expected << QString::number(id);
    EXPECT_EQ(peek("Pos", "select group_concat(id) from (select id from sales order by id)").toString(),
              expected.join(','));
    // The log holds the failing statement whole, followed by the database's reason, and no other.
    const QString log = QString::fromUtf8(operLog());
    EXPECT_TRUE(log.contains("insert into nosuchtable values(1)\r\n-- ")) << log.toStdString();
    EXPECT_TRUE(log.contains("no such table")) << log.toStdString();
    EXPECT_EQ(log.count("insert into"), 1) << log.toStdString();
}

TEST_F(Upload, StatementsAreTrimmedAndBlankRowsSkipped)
{
    const QStringList batch = {"  \t insert into sales values(1, '商品 A')\r\n", "", "   ",
                               "insert into sales values(2, 'b')"};
    EXPECT_TRUE(UploadBatch::UpPosXsData_List(db, UploadBatchBytes(batch)));
    EXPECT_EQ(salesCount(), 2);
    EXPECT_EQ(peek("Pos", "select note from sales where id = 1").toString(), QStringLiteral("商品 A"));
    EXPECT_FALSE(operLog().contains("---")) << "nothing failed";
}

TEST_F(Upload, FieldNameIsMatchedIgnoringCaseAndBytesMayComeAsNumbers)
{
    const QByteArray bytes = nv::test::Zlib(nv::test::MemDataStream(inserts(3), "sql"));
    QVariantList numbers;
    for (char c : bytes)
        numbers << int(quint8(c));
    EXPECT_TRUE(UploadBatch::UpPosXsData_List(db, numbers));
    EXPECT_EQ(salesCount(), 3);
}

TEST_F(Upload, DamagedOrOversizedBatchRunsNothing)
{
    const QByteArray good = UploadBatchBytes(inserts(2000));
    ASSERT_GT(good.size(), 1000);
    QByteArray damaged = good;
    for (int i = 0; i < 8; ++i)
        damaged[good.size() / 2 + i] = char(damaged.at(good.size() / 2 + i) ^ 0x5A);
    QByteArray wrongCheck = good;
    wrongCheck[good.size() - 2] = char(wrongCheck.at(good.size() - 2) ^ 1);
    const QByteArray bomb =
        nv::test::Zlib(nv::test::MemDataStream({}) + QByteArray(20 * 1024 * 1024, ' '), 9);
    ASSERT_LT(bomb.size(), 64 * 1024);
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"damaged middle", damaged},
        {"truncated", good.left(good.size() * 3 / 4)},
        {"wrong check value", wrongCheck},
        {"not zlib at all", nv::test::MemDataStream(inserts(5))},
        {"zip bomb", bomb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(UploadBatch::UpPosXsData_List(db, c.bytes, 16 * 1024 * 1024)) << c.name;
        EXPECT_EQ(salesCount(), 0) << c.name;
    }
    EXPECT_TRUE(operLog().contains(EncodeAnsi(QStringLiteral("解压文件失败"))));
}

TEST_F(Upload, DamagedDatasetInsideSoundCompressionRunsNothing)
{
    const QByteArray whole = nv::test::MemDataStream(inserts(5));
    const QByteArray lastRow = EncodeAnsi(inserts(1, 5).front());
    using nv::test::MemStreamWriter;
    const QVariantList rows = {inserts(1).front(), inserts(1, 2).front()};
    QByteArray badNameLength = nv::test::MemDataStream(inserts(2));
    badNameLength[3 + 8 + 4 + 4 + 2] = char(0x00); // the name length of the one descriptor: 256
    badNameLength[3 + 8 + 4 + 4 + 2 + 1] = char(0x01);
    // The last row's four-byte size made larger than the bytes that follow it.
    QByteArray badRowSize = whole;
    badRowSize[whole.size() - lastRow.size() - 4] = char(lastRow.size() + 9);
    struct Case
    {
        QString name;
        QByteArray inner;
        const char* reason; // a word of the logged reason
    };
    std::vector<Case> cases = {
        {"cut mid-row", whole.left(whole.size() - lastRow.size() / 2), "row 5"},
        {"one byte short", whole.left(whole.size() - 1), "row 5"},
        {"cut inside the descriptors", whole.left(20), "descriptor"},
        {"no SQL field", nv::test::MemDataStream(inserts(3), "Statement"), "no field"},
        {"SQL is an Integer field", MemStreamWriter(2.0, {{"SQL", 3, 4}}).row({1}).row({2}).bytes(),
         "Integer"},
        {"SQL is a WideString field",
         MemStreamWriter(2.0, {{"Sql", 20, 100}}).row({rows[0]}).row({rows[1]}).bytes(), "WideString"},
        {"name length above 255", badNameLength, "incorrect"},
        {"last row's size past the end", badRowSize, ""},
        {"garbage after the last row", whole + QByteArray::fromHex("01FFFFFF7F"), ""},
    };
    QRandomGenerator random(20261213);
    for (int i = 0; i < 20; ++i) {
        QByteArray noise(64 + random.bounded(4000), Qt::Uninitialized);
        for (char& c : noise)
            c = char(random.bounded(256));
        cases.push_back({QStringLiteral("random bytes %1").arg(i), noise, ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        bool result = true;
        EXPECT_NO_THROW(result = UploadBatch::UpPosXsData_List(db, nv::test::Zlib(c.inner)));
        EXPECT_FALSE(result);
        EXPECT_EQ(salesCount(), 0);
        const QString logged = DecodeAnsi(operLog());
        EXPECT_TRUE(logged.contains(QStringLiteral("解压文件失败: "))) << logged.toStdString();
        EXPECT_TRUE(logged.contains(QString::fromLatin1(c.reason))) << logged.toStdString();
        EXPECT_TRUE(logged.contains(QStringLiteral("nothing run")));
        QFile log(appFile(QStringLiteral("Log/Oper_Log.txt")));
        log.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    // The whole stream, with a blank row in it, still runs.
    QStringList withBlank = inserts(5);
    withBlank.insert(2, QStringLiteral(" "));
    EXPECT_TRUE(UploadBatch::UpPosXsData_List(db, nv::test::UploadBatchBytes(withBlank)));
    EXPECT_EQ(salesCount(), 5);
}

TEST_F(Upload, TooManyRowsForTheInflatedCapAreRefused)
{
    // Rows of a few bytes each: within the inflated cap, but more rows than a batch of that size holds.
    const qint64 cap = 1024 * 1024;
    QStringList tiny;
    for (qint64 i = 0; i < cap / UploadBatch::kInflatedBytesPerRow + 10; ++i)
        tiny << QString();
    const QByteArray inner = nv::test::MemDataStream(tiny);
    ASSERT_LT(inner.size(), cap);
    EXPECT_FALSE(UploadBatch::UpPosXsData_List(db, nv::test::Zlib(inner), cap));
    EXPECT_TRUE(DecodeAnsi(operLog()).contains(QStringLiteral("The data is incorrect")));
}

TEST_F(Upload, WrongPasswordUnpacksNothing)
{
    EXPECT_FALSE(UploadBatch::UpPosXsData_List("Pos/wrong", UploadBatchBytes(inserts(3))));
    EXPECT_FALSE(UploadBatch::UpPosXsData_List("Pos/wrong", QByteArray("not even zlib")));
    EXPECT_EQ(salesCount(), 0);
    EXPECT_TRUE(operLog().isEmpty());
}

TEST_F(Upload, EmptyBatchRunsNothingAndSucceeds)
{
    EXPECT_TRUE(UploadBatch::UpPosXsData_List(db, UploadBatchBytes({})));
    EXPECT_TRUE(UploadBatch::UpPosXsData_List(db, nv::test::Zlib(QByteArray())));
}

TEST_F(Upload, ValueListMustBeBytes)
{
    EXPECT_THROW(UploadBatch::UpPosXsData_List(db, QVariant(42)), std::invalid_argument);
    EXPECT_THROW(UploadBatch::UpPosXsData_List(db, QVariantList{1, 300}), std::invalid_argument);
}

namespace {

// The upload on SQL Server, against a TDS test peer of the test's own (stopped and started by it).
class UploadSqlServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (test::TdsPeer::script().isEmpty())
            GTEST_SKIP() << "no TDS test peer at " << test::TdsPeer::scriptLookedFor().toStdString();
        m_peer = std::make_unique<test::TdsPeer>(QStringLiteral("sa"), QStringLiteral("Pw-u9"));
        QString error;
        ASSERT_TRUE(m_peer->createDatabase(
            QStringLiteral("Pos"),
            {QStringLiteral("create table sales(id int primary key, note varchar(40))")}, &error))
            << error.toStdString();
        ASSERT_TRUE(m_peer->start(&error)) << error.toStdString();
        m_dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), {});
        m_peer->selectInConnectSettings();
        setDataMessageHandler([](int, const QString&) {});
    }
    void TearDown() override
    {
        if (m_module)
            DataLock::run([] { SharedConnection::close(); });
        m_module.reset();
        setDataMessageHandler({});
        resetConnectSettings();
    }
    void connect()
    {
        m_module = std::make_unique<TDmPulic>(false);
        ASSERT_TRUE(m_module->ConnectDatabase(QStringLiteral("sql")));
    }
    QVariant stored(const QString& query)
    {
        return test::SqliteValue(m_peer->databaseFile(QStringLiteral("Pos")), query);
    }
    QString operLog() const { return DecodeAnsi(m_dir.readFile(QStringLiteral("Log/Oper_Log.txt"))); }

    test::TempAppDir m_dir;
    std::unique_ptr<test::TdsPeer> m_peer;
    std::unique_ptr<TDmPulic> m_module;
    const QString db = QStringLiteral("Pos/Pw-u9");
};

} // namespace

TEST_F(UploadSqlServer, StatementStoppedByTheTimeOutWhileAnotherSessionHoldsTheTableStopsTheBatch)
{
    ConnectRec.TimeOut = 1;
    connect();
    std::unique_ptr<WriteLockHolder> other;
    EXPECT_FALSE(
        UploadBatch::UpPosXsData_List(db, UploadBatchBytes(inserts(150)), TClassZip::kDefaultInflateCap, [&] {
            if (!other)
                other = std::make_unique<WriteLockHolder>(m_peer->databaseFile(QStringLiteral("Pos")));
        }));
    EXPECT_EQ(stored(QStringLiteral("select count(*) from sales")).toInt(), 100);
    const QString log = operLog();
    EXPECT_TRUE(log.contains(QStringLiteral("insert into sales values(101, 'sale 101')\r\n-- upload batch "
                                            "stopped: the database could not be used (")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("100 of its statements ran; 100 of them are stored")))
        << log.toStdString();
}

TEST_F(UploadSqlServer, ConnectionLostDuringAStatementStopsTheBatch)
{
    connect();
    // The second statement counts far beyond what the peer gets through before it is restarted.
    const QStringList batch = {"insert into sales values(1, 'a')",
                               "with recursive c(x) as (select 1 union all select x + 1 from c where x < "
                               "200000000) select count(*) from c",
                               "insert into sales values(3, 'c')"};
    bool result = true;
    QString thrown;
    std::thread upload([&] {
        try {
            result = UploadBatch::UpPosXsData_List(db, UploadBatchBytes(batch));
        } catch (const std::exception& e) {
            thrown = QString::fromUtf8(e.what());
        }
    });
    const bool reached =
        test::WaitUntil([&] { return m_peer->log().contains(QStringLiteral("with recursive")); });
    m_peer->stop();
    QString error;
    const bool restarted = m_peer->start(&error);
    upload.join();
    ASSERT_TRUE(reached) << "the long statement never reached the peer";
    ASSERT_TRUE(restarted) << error.toStdString();
    // The batch answers False at the statement the connection was lost in: it neither goes on to the
    // next one on a new connection nor fails as a call.
    EXPECT_TRUE(thrown.isEmpty()) << thrown.toStdString();
    EXPECT_FALSE(result);
    EXPECT_EQ(stored(QStringLiteral("select group_concat(id) from sales")).toString(), QStringLiteral("1"));
    const QString log = operLog();
    EXPECT_TRUE(log.contains(QStringLiteral("1 of its statements ran; 1 of them are stored")))
        << log.toStdString();
}
