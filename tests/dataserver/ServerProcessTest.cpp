// The three server programs as real processes, reached by a client through NvSocket on the embedded
// engine: all eight operations, a wrong password, the start switch, and the single-instance guard.
#include "UploadStream.h"
#include "comserver/ClientConnection.h"
#include "comserver/IniRegistryStore.h"
#include "dataserver/ServerBuild.h"
#include "foundation/core/PassScramble.h"
#include "foundation/core/StartSwitch.h"
#include "foundation/data/DataPacket.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <csignal>
#include <memory>

using namespace nv;
using namespace nv::dataserver;

namespace {

const char* const kPassword = "demo/pw";

class ServerProcesses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const ServerBuild* b : builds())
            dir.copyProgram(b->executable);
        dir.copyProgram("NvSocket");
        dir.writeFile("Sys.ini", QStringLiteral("[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\n")
                                     .arg(EncodePass(QString::fromLatin1(kPassword)))
                                     .toUtf8());
        createDatabase("Master", {});
        createDatabase("Shop", {"create table goods(id int primary key, name varchar(20), price float)",
                                "insert into goods values(1, 'tea', 2.5)",
                                "create table orders(no varchar(10) primary key, total float)",
                                "create table lines(line int primary key, no varchar(10), qty int)"});
        BuildStartSwitch();
    }

    void TearDown() override
    {
        for (auto& p : processes) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }

    static QList<const ServerBuild*> builds()
    {
        return {&DataServerBuild(), &PosServerBuild(), &MisServerBuild()};
    }

    void createDatabase(const QString& name, const QStringList& statements)
    {
        QDir().mkpath(dir.file("Data"));
        const QString connection = "setup." + name;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", connection);
            db.setDatabaseName(dir.file("Data/" + name + ".db"));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            for (const QString& s : statements)
                ASSERT_TRUE(q.exec(s)) << s.toStdString();
        }
        QSqlDatabase::removeDatabase(connection);
    }

    QVariant peek(const QString& sql)
    {
        QVariant value;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peek");
            db.setDatabaseName(dir.file("Data/Shop.db"));
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(sql) && q.next())
                    value = q.value(0);
            }
        }
        QSqlDatabase::removeDatabase("peek");
        return value;
    }

    QProcess* start(const QString& program, const QStringList& args)
    {
        auto p = std::make_unique<QProcess>();
        p->setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NVSOFT_APPDIR", QDir(dir.path()).absolutePath());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->start(dir.file(program), args);
        EXPECT_TRUE(p->waitForStarted(5000)) << program.toStdString();
        processes.push_back(std::move(p));
        return processes.back().get();
    }

    // Starts NvSocket on a port the system picks; returns the port.
    quint16 startRelay()
    {
        QProcess* relay = start("NvSocket", {"--port", "0", "--address", "127.0.0.1"});
        const QRegularExpression listening(":(\\d+)");
        for (int i = 0; i < 100; ++i) {
            relay->waitForReadyRead(100);
            const auto match = listening.match(QString::fromLocal8Bit(relay->peek(4096)));
            if (match.hasMatch())
                return quint16(match.captured(1).toUInt());
        }
        ADD_FAILURE() << "NvSocket did not say where it listens: "
                      << relay->readAllStandardError().toStdString();
        return 0;
    }

    QString switchArg() const { return QStringLiteral("/") + StartSwitch(); }

    // Starts a server with the start switch and waits until its pooler is served.
    QProcess* startServer(const ServerBuild& b, QStringList extra = {})
    {
        QProcess* p = start(b.executable, QStringList{switchArg()} + extra);
        com::IniRegistryStore registry(dir.file("Registry.ini"));
        const QString key = "CLSID\\" + b.poolerClsid;
        for (int i = 0; i < 100 && registry.value(key, "Endpoint").isEmpty(); ++i)
            QThread::msleep(50);
        EXPECT_FALSE(registry.value(key, "Endpoint").isEmpty())
            << b.executable.toStdString() << " is not serving";
        return p;
    }

    test::TempAppDir dir;
    std::vector<std::unique_ptr<QProcess>> processes;
};

PacketField field(const char* name, FieldType type)
{
    return PacketField{QString::fromLatin1(name), type, 0, 0};
}

QByteArray delta(const QList<PacketField>& fields, RowState state, const QVariantList& cells)
{
    DataPacket p(fields, true);
    p.addRow(state, cells);
    return p.toBytes();
}

} // namespace

TEST_F(ServerProcesses, EveryBuildAnswersItsEightOperationsThroughTheRelay)
{
    dir.writeFile("LoginUserList.Bin", "alice\r\nbob");
    const quint16 port = startRelay();
    ASSERT_NE(port, 0);
    for (const ServerBuild* b : builds())
        startServer(*b);
    const QString db = QStringLiteral("Shop/") + kPassword;
    int id = 10;
    for (const ServerBuild* b : builds()) {
        SCOPED_TRACE(b->executable.toStdString());
        com::ClientConnection c;
        ASSERT_NO_THROW(c.connect("127.0.0.1", port, b->poolerClsid, b->poolerProgId));

        const QVariant packet = c.invoke("GetLargeData", {db, "select name from goods where id = 1", -1});
        EXPECT_EQ(DataPacket::fromBytes(packet.toByteArray()).value(0, 0).toString(), "tea");
        EXPECT_EQ(c.invoke("ExecSql", {db, QStringLiteral("insert into goods values(%1, 'x', 1)").arg(++id)}),
                  QVariant(true));
        const QDateTime serverTime =
            QDateTime::fromString(c.invoke("GetServerTime").toString(), "yyyy-MM-dd HH:mm:ss");
        EXPECT_LT(qAbs(serverTime.secsTo(QDateTime::currentDateTime())), 5);
        EXPECT_EQ(c.invoke("ExecCn", {db, QStringLiteral("insert into goods values(%1, 'y', 1)").arg(++id)}),
                  QVariant(true));
        const QList<PacketField> goods = {field("id", FieldType::Integer), field("name", FieldType::String),
                                          field("price", FieldType::Float)};
        EXPECT_EQ(c.invoke("ApplyUpdateDelta", {db, delta(goods, RowState::Inserted, {++id, "z", 1.5}),
                                                "goods", "id", "u", "pc"}),
                  QVariant(true));
        const QString no = b->executable.left(8);
        EXPECT_EQ(c.invoke("ApplyupdateMD",
                           {db,
                            delta({field("no", FieldType::String), field("total", FieldType::Float)},
                                  RowState::Inserted, {no, 3.0}),
                            "orders", "no",
                            delta({field("line", FieldType::Integer), field("no", FieldType::String),
                                   field("qty", FieldType::Integer)},
                                  RowState::Inserted, {++id, no, 3}),
                            "lines", "line", "u", "pc"}),
                  QVariant(true));
        EXPECT_EQ(c.invoke("GetLoginUserInfo").toString(), "alice\r\nbob\r\n");
        EXPECT_EQ(c.invoke("UpPosXsData_List",
                           {db, test::UploadBatchBytes(
                                    {QStringLiteral("insert into goods values(%1, 'u', 1)").arg(++id)})}),
                  QVariant(true));

        // a wrong password runs nothing
        EXPECT_EQ(c.invoke("ExecSql", {"Shop/wrong", "delete from goods"}), QVariant(false));
        const com::CallResult r = c.call("AS_GetRecords", {"dsp", -1, 0, 0, "", QVariant(), QVariant()});
        EXPECT_EQ(r.hresult, com::E_UNEXPECTED);
        EXPECT_EQ(r.error.description, "Provider not exported: dsp");
        EXPECT_EQ(r.error.source, b->poolerProgId);
    }
    EXPECT_EQ(peek("select count(*) from goods").toInt(), 1 + 3 * 4);
    EXPECT_EQ(peek("select count(*) from lines").toInt(), 3);
}

TEST_F(ServerProcesses, SecondCopyIsRefusedAndTheFirstKeepsServing)
{
    const quint16 port = startRelay();
    const ServerBuild& b = PosServerBuild();
    startServer(b);
    QProcess* second = start(b.executable, {switchArg()});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_NE(second->exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(second->readAllStandardError()).contains(b.secondInstanceText));
    com::ClientConnection c;
    c.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId);
    EXPECT_FALSE(c.invoke("GetServerTime").toString().isEmpty());
}

TEST_F(ServerProcesses, WithoutTheStartSwitchNothingStarts)
{
    for (const QStringList& args : {QStringList{}, QStringList{"/REGSERVER"}, QStringList{"/POS", "-Q"}}) {
        QProcess* p = start(DataServerBuild().executable, args);
        ASSERT_TRUE(p->waitForFinished(10000));
        EXPECT_NE(p->exitCode(), 0);
    }
    com::IniRegistryStore registry(dir.file("Registry.ini"));
    EXPECT_FALSE(registry.keyExists("CLSID\\" + DataServerBuild().poolerClsid));
}

TEST_F(ServerProcesses, LeavingWithoutTheStartSwitchRemovesTheTransportValues)
{
    const QString key = "CLSID\\" + DataServerBuild().poolerClsid;
    {
        com::IniRegistryStore registry(dir.file("Registry.ini"));
        registry.setValue(key, "Sockets", "1");
        registry.setValue(key, "Web", "1");
        registry.setValue(key, "Pooled", "1"); // a value of another kind stays
    }
    QProcess* p = start(DataServerBuild().executable, {});
    ASSERT_TRUE(p->waitForFinished(10000));
    com::IniRegistryStore registry(dir.file("Registry.ini"));
    EXPECT_TRUE(registry.value(key, "Sockets").isEmpty());
    EXPECT_TRUE(registry.value(key, "Web").isEmpty());
    EXPECT_EQ(registry.value(key, "Pooled"), "1");
}

TEST_F(ServerProcesses, TermAndIntEndTheServerCleanly)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const ServerBuild& b = MisServerBuild();
        QProcess* p = startServer(b);
        com::IniRegistryStore registry(dir.file("Registry.ini"));
        const QString key = "CLSID\\" + b.poolerClsid;
        ASSERT_EQ(registry.value(key, "Sockets"), "1");
        ::kill(pid_t(p->processId()), signal);
        ASSERT_TRUE(p->waitForFinished(10000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << "the loop ended, not the default action";
        EXPECT_TRUE(registry.value(key, "Endpoint").isEmpty());
        EXPECT_TRUE(registry.value("CLSID\\" + b.moduleClsid, "Endpoint").isEmpty());
        EXPECT_TRUE(registry.value(key, "Sockets").isEmpty());
    }
}

TEST_F(ServerProcesses, AFailedDatabaseConnectionIsReportedWithoutADisplay)
{
    // A SQL Server nobody listens for: the layer's box is logged on the offscreen platform.
    dir.writeFile("Sys.ini", QStringLiteral("[DataBase]\r\nUserSqlType=mssql\r\nServer=127.0.0.1,1\r\n"
                                            "TimeOut=2\r\nPass=%1\r\n")
                                 .arg(EncodePass(QString::fromLatin1(kPassword)))
                                 .toUtf8());
    QProcess* p = startServer(DataServerBuild());
    QString errors;
    for (int i = 0; i < 100 && !errors.contains(QString::fromUtf8("数据库连接失败")); ++i) {
        p->waitForReadyRead(100);
        errors += QString::fromLocal8Bit(p->readAllStandardError());
    }
    EXPECT_TRUE(errors.contains(QString::fromUtf8("数据库连接失败"))) << errors.toStdString();
}

TEST_F(ServerProcesses, UnusableLockFolderEndsTheServerWithAMessageNotACrash)
{
    dir.writeFile("run", "a file where the lock folder belongs");
    QProcess* p = start(PosServerBuild().executable, {switchArg()});
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(p->readAllStandardError()).contains("NvsoftPosServer.lock"));
}
