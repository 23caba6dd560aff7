// The upload road end to end as a till travels it: a batch of statements holding Chinese words in the
// tills' code page (GB18030), through NvSocket into a real server process on the embedded engine,
// read back with a separate database connection. The words are those whose GB18030 bytes are also
// valid UTF-8, which a per-value guess of the encoding stores as other letters while answering True.
#include "UploadStream.h"
#include "comserver/ClientConnection.h"
#include "comserver/IniRegistryStore.h"
#include "dataserver/ServerBuild.h"
#include "dataserver/UploadBatch.h"
#include "foundation/core/AnsiText.h"
#include "foundation/core/PassScramble.h"
#include "foundation/core/StartSwitch.h"
#include "memdata/TMemData.h"
#include "tests/support/AmbiguousWords.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <memory>

using namespace nv;
using namespace nv::dataserver;

namespace {

const QString kPassword = QStringLiteral("till/pw");

class UploadRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir.copyProgram(dataServerBuild().executable);
        dir.copyProgram("NvSocket");
        dir.writeFile("Sys.ini", QStringLiteral("[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\n")
                                     .arg(EncodePass(kPassword))
                                     .toUtf8());
        dir.writeFile("Log/Oper_Log.txt", {}); // the operation log switched on
        QDir().mkpath(dir.file("Data"));
        for (const char* name : {"Master", "Shop"}) {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "setup");
                db.setDatabaseName(dir.file(QStringLiteral("Data/%1.db").arg(name)));
                ASSERT_TRUE(db.open());
                QSqlQuery(db).exec(
                    "create table goods(id int primary key, name varchar(40), unit varchar(8))");
            }
            QSqlDatabase::removeDatabase("setup");
        }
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

    // NvSocket on a port the system picks, and the general build serving behind it.
    quint16 startRoad()
    {
        QProcess* relay = start("NvSocket", {"--port", "0", "--address", "127.0.0.1"});
        quint16 port = 0;
        const QRegularExpression listening(":(\\d+)");
        for (int i = 0; i < 100 && port == 0; ++i) {
            relay->waitForReadyRead(100);
            const auto match = listening.match(QString::fromLocal8Bit(relay->peek(4096)));
            if (match.hasMatch())
                port = quint16(match.captured(1).toUInt());
        }
        const ServerBuild& b = dataServerBuild();
        start(b.executable, {QStringLiteral("/") + StartSwitch()});
        com::IniRegistryStore registry(dir.file("Registry.ini"));
        for (int i = 0; i < 100 && registry.value("CLSID\\" + b.poolerClsid, "Endpoint").isEmpty(); ++i)
            QThread::msleep(50);
        return port;
    }

    // Every row of the goods table as "id|name|unit", read on a connection of our own.
    QStringList storedGoods()
    {
        QStringList rows;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "readback");
            db.setDatabaseName(dir.file("Data/Shop.db"));
            if (db.open()) {
                QSqlQuery q(db);
                q.exec("select id, name, unit from goods order by id");
                while (q.next())
                    rows << q.value(0).toString() + "|" + q.value(1).toString() + "|" + q.value(2).toString();
            }
        }
        QSqlDatabase::removeDatabase("readback");
        return rows;
    }

    test::TempAppDir dir;
    std::vector<std::unique_ptr<QProcess>> processes;
};

} // namespace

TEST_F(UploadRoad, ChineseStatementsFromATillAreStoredAsTheWords)
{
    // "瓶" is C6 BF in GB18030, "ƿ" when read as UTF-8; the rest are found by scanning.
    QStringList words = test::AmbiguousChineseWords(12);
    words.prepend(QString::fromUtf8("瓶"));
    const QString unit = QString::fromUtf8("瓶");
    QStringList batch, expected;
    for (int i = 0; i < words.size(); ++i) {
        ASSERT_TRUE(isValidUtf8(EncodeAnsi(words[i]))) << words[i].toStdString();
        batch << QStringLiteral("insert into goods values(%1, '%2', '%3')").arg(i + 1).arg(words[i], "x");
        expected << QStringLiteral("%1|%2|%3").arg(i + 1).arg(words[i], unit);
    }
    batch << QStringLiteral("update goods set unit='%1'").arg(unit);
    const QByteArray inner = test::MemDataStream(batch); // GB18030 bytes, as the tills write them

    const quint16 port = startRoad();
    ASSERT_NE(port, 0);
    com::ClientConnection c;
    const ServerBuild& b = dataServerBuild();
    ASSERT_NO_THROW(c.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId));
    EXPECT_EQ(c.invoke("UpPosXsData_List",
                       QVariantList{QString(QStringLiteral("Shop/") + kPassword), test::Zlib(inner)}),
              QVariant(true));
    EXPECT_EQ(storedGoods(), expected);
    EXPECT_TRUE(dir.readFile("Log/Oper_Log.txt").isEmpty()) << "no statement failed";

    // The same words in the in-memory dataset: the till's stream and values set through fields are
    // stored alike, and Locate finds either by the word.
    TMemData data;
    TField* sql = data.AddField(QStringLiteral("SQL"), ftString, 8000);
    QBuffer buffer;
    buffer.setData(test::MemDataStream(words));
    buffer.open(QIODevice::ReadOnly);
    data.LoadFromStream(buffer);
    for (const QString& word : words)
        data.AppendRecord(QVariantList{QVariant(QString(word + word))});
    for (const QString& word : words) {
        SCOPED_TRACE(word.toStdString());
        ASSERT_TRUE(data.Locate(QStringLiteral("SQL"), word, 0));
        EXPECT_EQ(sql->AsBytes(), EncodeAnsi(word));
        ASSERT_TRUE(data.Locate(QStringLiteral("SQL"), QString(word + word), 0));
        EXPECT_EQ(sql->AsBytes(), EncodeAnsi(word + word));
    }
}
