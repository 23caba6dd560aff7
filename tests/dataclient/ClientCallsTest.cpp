// The client calls in both modes: local mode reaches the workers with ScnDataBase/ScnPass, remote
// mode calls the pooler by name, and offline they refuse with their boxes (or silently).
#include "dataclient/ClientCalls.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataPacket.h"
#include "foundation/data/DbConnections.h"
#include "tests/foundation/data/SqliteFixture.h"

using namespace nv;

namespace {

class ScriptedSocket : public SocketConnection
{
public:
    QStringList calls;
    QVariant answer;
    void connect(const QString&, quint16, const QString&, const QString&) override {}
    void disconnect() override {}
    bool isConnected() const override { return true; }
    QVariant invoke(const QString& method, const QVariantList& args) override
    {
        QStringList texts;
        // Each argument becomes text with toString and the pieces are joined with '|'. For
        // example, the call GetLargeData("Shop/secret", "select ID from T", 10) is recorded as
        // "GetLargeData(Shop/secret|select ID from T|10)".
        for (const QVariant& a : args)
            texts << a.toString();
        calls << method + QLatin1Char('(') + texts.join(QLatin1Char('|')) + QLatin1Char(')');
        // Every call returns the same answer until a test changes it.
        return answer;
    }
};

} // namespace

using ClientCalls = nv::test::SqliteFixture;

// No socket connection is installed here, so the calls go to the local workers, using the database
// named by ScnDataBase.
TEST_F(ClientCalls, LocalModeUsesTheWorkersWithTheClientDatabaseField)
{
    ConnectRec.ScnDataBase = QStringLiteral("Shop");
    // The password contains '/'. It still has to be accepted even though it travels joined to the
    // database name with a '/'.
    ConnectRec.ScnPass = QStringLiteral("pa/ss");
    EXPECT_TRUE(ExecSqlAny(QStringLiteral("insert into items values(1,'a')"), true));
    EXPECT_TRUE(ExecCnAny(QStringLiteral("insert into items values(2,'b')")));
    DataPacket items;
    EXPECT_TRUE(OpenSql(items, QStringLiteral("select id from items order by id"), -1, true));
    ASSERT_EQ(items.rowCount(), 2);
    // Second row, first column: the id inserted by ExecCnAny.
    EXPECT_EQ(items.value(1, 0), QVariant(2));
    DataPacketReader reader;
    EXPECT_TRUE(OpenSql(reader, QStringLiteral("select id, name from items order by id"), -1, true));
    ASSERT_EQ(reader.rowCount(), 2);
    // The reader starts before the first row; after two next() calls it sits on the row with id 2.
    ASSERT_TRUE(reader.next() && reader.next());
    EXPECT_EQ(reader.integer(0), 2);
    EXPECT_EQ(reader.text(1), QStringLiteral("b"));
    // A query that returns no rows gives false, but the reader still keeps the single field of its
    // result.
    EXPECT_FALSE(OpenSql(reader, QStringLiteral("select id from items where id > 5"), -1, true));
    EXPECT_EQ(reader.fieldCount(), 1);

    // A wrong password part: nothing comes back, nothing is shown.
    ConnectRec.ScnPass = QStringLiteral("nope");
    EXPECT_FALSE(OpenSql(items, QStringLiteral("select id from items"), -1, true));
    // On the refused query the packet is emptied, so no fields are left from the earlier
    // successful read.
    EXPECT_EQ(items.fieldCount(), 0);
    EXPECT_FALSE(ExecSqlAny(QStringLiteral("insert into items values(3,'c')"), false));
    // Neither refusal put up a message.
    EXPECT_TRUE(messages().isEmpty());
    // Read outside the workers: both statements arrived whole, the refused one left nothing.
    EXPECT_EQ(
        peek("Shop", "select group_concat(id || ':' || name, ',') from (select * from items order by id)")
            .toString(),
        QStringLiteral("1:a,2:b"));
}

TEST_F(ClientCalls, RemoteModeCallsThePoolerByName)
{
    ScriptedSocket socket;
    // Installing the scripted socket switches every client call to remote mode.
    UseSocketConnection(&socket);
    ConnectRec.ScnDataBase = QStringLiteral("Shop");
    ConnectRec.ScnPass = QStringLiteral("secret");
    DataPacket answer({{"ID", FieldType::Integer, 0, 0}});
    answer.addRow({5});
    // The reply is the serialized packet, the form a real pooler answer takes.
    socket.answer = answer.toBytes();

    DataPacket rows;
    EXPECT_TRUE(OpenSql(rows, QStringLiteral("select ID from T"), 10, false));
    // The bytes the socket returned are decoded into a packet equal to the one sent.
    EXPECT_EQ(rows, answer);
    DataPacketReader reader;
    EXPECT_TRUE(OpenSql(reader, QStringLiteral("select ID from T"), 10, false));
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.integer(0), 5);
    // Drops the reader's second GetLargeData record, so the expected list below shows only one.
    socket.calls.removeLast();
    // The Execsql and ExecCn calls get a true answer and so report success.
    socket.answer = true;
    EXPECT_TRUE(ExecSqlAny(QStringLiteral("update T set A = 1"), false));
    EXPECT_TRUE(ExecCnAny(QStringLiteral("delete from T")));
    // Each call's first argument is the database and password joined with '/', and the pooler
    // method names keep their own spelling.
    EXPECT_EQ(socket.calls, (QStringList{QStringLiteral("GetLargeData(Shop/secret|select ID from T|10)"),
                                         QStringLiteral("Execsql(Shop/secret|update T set A = 1)"),
                                         QStringLiteral("ExecCn(Shop/secret|delete from T)")}));

    // The server left the packet empty (a wrong password there): no data, false.
    socket.answer = VarEmpty();
    // An empty answer gives false and leaves the packet with no fields.
    EXPECT_FALSE(OpenSql(rows, QStringLiteral("select ID from T"), 10, false));
    EXPECT_EQ(rows.fieldCount(), 0);
    // Uninstalled because the socket lives on this test's stack; later tests would otherwise call
    // through a destroyed object.
    UseSocketConnection(nullptr);
}

TEST_F(ClientCalls, OfflineCallsRefuseWithoutCallingTheServer)
{
    ScriptedSocket socket;
    UseSocketConnection(&socket);
    // Marks the client offline.
    ConnectRec.DbOnline = false;
    DataPacket rows;
    EXPECT_FALSE(OpenSql(rows, QStringLiteral("select 1"), -1, true));
    EXPECT_FALSE(ExecSqlAny(QStringLiteral("update T set A = 1"), true));
    EXPECT_FALSE(ExecCnAny(QStringLiteral("delete from T")));
    // The offline refusal happens before anything reaches the socket.
    EXPECT_TRUE(socket.calls.isEmpty());
    // Only two messages appear, from OpenSql and ExecSqlAny, both called with true. ExecCnAny is
    // refused silently. Each message is prefixed with its kind, 1.
    EXPECT_EQ(messages(), (QStringList{QStringLiteral("1:断网状态，不能查询！"),
                                       QStringLiteral("1:断网状态，不能更新！")}));
    UseSocketConnection(nullptr);
}
