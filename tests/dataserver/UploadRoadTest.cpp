// The upload road end to end as a till travels it: a batch of statements holding Chinese words in the
// tills' code page (GB18030), through NvSocket into a real server process on the embedded engine,
// read back with a separate database connection. The words are those whose GB18030 bytes are also
// valid UTF-8, which a per-value guess of the encoding stores as other letters while answering True.
#include "DataServerProcess.h"
#include "UploadStream.h"
#include "comserver/ClientConnection.h"
#include "dataserver/ServerBuild.h"
#include "dataserver/UploadBatch.h"
#include "foundation/core/AnsiText.h"
#include "foundation/core/PassScramble.h"
#include "memdata/TMemData.h"
#include "tests/support/AmbiguousWords.h"
#include "tests/support/RelayProcess.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

#include <QBuffer>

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
        dir.writeFile("Sys.ini", QStringLiteral("[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\n")
                                     .arg(EncodePass(kPassword))
                                     .toUtf8());
        dir.writeFile("Log/Oper_Log.txt", {}); // the operation log switched on
        for (const char* name : {"Master", "Shop"})
            test::CreateSqliteDatabase(
                dir.file(QStringLiteral("Data/%1.db").arg(name)),
                {"create table goods(id int primary key, name varchar(40), unit varchar(8))"});
    }

    // NvSocket on a port the system picks, and the general build serving behind it.
    quint16 startRoad()
    {
        const quint16 port = relay.start(dir.copyProgram("NvSocket"), {}, dir.path());
        test::StartDataServer(server, dir, dataServerBuild());
        return port;
    }

    // Every row of the goods table as "id|name|unit", read on a connection of our own.
    QStringList storedGoods()
    {
        QStringList rows;
        for (const QVariantList& row :
             test::SqliteRows(dir.file("Data/Shop.db"), "select id, name, unit from goods order by id"))
            rows << row.value(0).toString() + "|" + row.value(1).toString() + "|" + row.value(2).toString();
        return rows;
    }

    test::TempAppDir dir;
    test::RelayProcess relay;
    test::ProgramProcess server;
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
