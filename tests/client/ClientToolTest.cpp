// nvclient's command line against a scripted pooler: which call each command makes, what it prints
// (tables aligned for Chinese text, the help made from the command table), and the exit code a
// script sees for every outcome.
#include "client/ClientTool.h"
#include "client/ClientCommand.h"
#include "client/PacketText.h"

#include "foundation/core/ConnectSettings.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataPacket.h"
#include "tests/support/TempAppDir.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::client;

namespace {

// Shared by every ScriptedPooler a test creates. It records each connect as "host:port clsid
// progid", each method name and its arguments. The two flags make connect or invoke throw;
// otherwise invoke returns answer.
struct Script
{
    QStringList connects;
    QStringList calls;
    QList<QVariantList> args;
    bool refuseConnect = false;
    bool failCall = false;
    QVariant answer;
};

// Holds a reference to the Script, so the script must outlive every pooler; the fixture's member
// does.
class ScriptedPooler : public SocketConnection
{
public:
    explicit ScriptedPooler(Script& script) : m_script(script) {}
    void connect(const QString& host, quint16 port, const QString& clsid, const QString& progid) override
    {
        m_script.connects << QStringLiteral("%1:%2 %3 %4").arg(host).arg(port).arg(clsid, progid);
        if (m_script.refuseConnect)
            throw std::runtime_error("connection refused");
    }
    void disconnect() override {}
    bool isConnected() const override { return true; }
    QVariant invoke(const QString& method, const QVariantList& args) override
    {
        m_script.calls << method;
        m_script.args << args;
        // The message imitates a server error; the test checks that it reaches stderr unchanged.
        if (m_script.failCall)
            throw std::runtime_error("Invalid object name 'nowhere'.");
        return m_script.answer;
    }

private:
    Script& m_script;
};

class ClientToolTest : public ::testing::Test
{
protected:
    // The password variable is cleared before and after each test, so a value from the outer
    // environment or from a test's qputenv never leaks into another test.
    void SetUp() override
    {
        resetConnectSettings();
        qunsetenv("NVSOFT_DB_PASSWORD");
    }
    void TearDown() override { qunsetenv("NVSOFT_DB_PASSWORD"); }

    // Each run clears out and err and builds a new ClientTool writing into them. The factory binds
    // every pooler to the fixture's one script, so connects, calls and args accumulate across runs
    // within a test. The streams are flushed before returning so out and err hold all the text.
    int run(const QStringList& arguments)
    {
        out.clear();
        err.clear();
        QTextStream o(&out), e(&err);
        ClientTool tool(o, e, [this] { return std::make_unique<ScriptedPooler>(script); });
        const int code = tool.run(arguments);
        o.flush();
        e.flush();
        return code;
    }

    test::TempAppDir dir;
    Script script;
    QString out, err;
};

} // namespace

TEST_F(ClientToolTest, UsageMistakesExitWithTwoAndConnectNothing)
{
    // Each case is a usage error: no arguments, no command, an unknown command, no --server, an
    // unknown server name, port 70000 (above 65535), query without SQL, an extra argument, delta
    // without --table and --key, and a password given on the command line.
    const QList<QStringList> cases = {
        {},
        {QStringLiteral("--server"), QStringLiteral("pos")},
        {QStringLiteral("--server"), QStringLiteral("pos"), QStringLiteral("frobnicate")},
        {QStringLiteral("query"), QStringLiteral("select 1")},
        {QStringLiteral("--server"), QStringLiteral("shop"), QStringLiteral("time")},
        {QStringLiteral("--server"), QStringLiteral("pos"), QStringLiteral("--port"), QStringLiteral("70000"),
         QStringLiteral("time")},
        {QStringLiteral("--server"), QStringLiteral("pos"), QStringLiteral("query")},
        {QStringLiteral("--server"), QStringLiteral("pos"), QStringLiteral("time"), QStringLiteral("extra")},
        {QStringLiteral("--server"), QStringLiteral("pos"), QStringLiteral("delta"),
         QStringLiteral("d.json")},
        {QStringLiteral("--server"), QStringLiteral("pos"), QStringLiteral("--pass"), QStringLiteral("x"),
         QStringLiteral("time")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(run(arguments), ExitUsage) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(err.startsWith(QStringLiteral("nvclient: "))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("--help"))) << err.toStdString();
    }
    // None of the usage errors reached a connect.
    EXPECT_TRUE(script.connects.isEmpty());
    EXPECT_EQ(run({QStringLiteral("--help")}), ExitOk);
    // Scripts act on the exit codes: the help states each number with its meaning.
    const QString codes = out.mid(out.indexOf(QStringLiteral("Exit codes:\n")));
    for (const char* line : {"  0  done", "  1  the server answered False", "  2  wrong command line",
                             "  3  the socket server or the server's class could not be reached",
                             "  4  the call failed on the server", "  5  an input file could not be read",
                             "  6  the server refused the database password"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(codes.contains(QStringLiteral("\n") + QString::fromLatin1(line))) << codes.toStdString();
    }
}

TEST_F(ClientToolTest, QueryPrintsTableOrJson)
{
    // The second row's Name is null, which the table prints as NULL.
    DataPacket packet({{"ID", FieldType::Integer, 0, 0}, {"Name", FieldType::String, 10, 0}});
    packet.addRow({7, QStringLiteral("abc")});
    packet.addRow({8, VarNull()});
    script.answer = packet.toBytes();
    qputenv("NVSOFT_DB_PASSWORD", "pw");

    // --rows 5 becomes GetLargeData's third argument. The first argument joins --db with the
    // environment password as "Shop/pw".
    ASSERT_EQ(run({QStringLiteral("--server"), QStringLiteral("pos"), QStringLiteral("--host"),
                   QStringLiteral("10.1.2.3"), QStringLiteral("--port"), QStringLiteral("9000"),
                   QStringLiteral("--db"), QStringLiteral("Shop"), QStringLiteral("--rows"),
                   QStringLiteral("5"), QStringLiteral("query"), QStringLiteral("select * from T")}),
              ExitOk)
        << err.toStdString();
    // The pos server stands for that class id and progid.
    EXPECT_EQ(script.connects,
              QStringList{QStringLiteral(
                  "10.1.2.3:9000 {89CC4073-3D56-46C7-96F1-668FD9FB37C8} NvsoftPosServer.NVPosPooler")});
    EXPECT_EQ(script.calls, QStringList{QStringLiteral("GetLargeData")});
    EXPECT_EQ(script.args[0],
              (QVariantList{QStringLiteral("Shop/pw"), QStringLiteral("select * from T"), 5}));
    // ID is 2 wide (the header), so "7" is padded to 2 and the dashes are 3. Name and "NULL" are
    // both 4 wide, giving 5 dashes. Two rows print "(2 rows)".
    EXPECT_EQ(out, QStringLiteral("ID | Name\n---+-----\n7  | abc\n8  | NULL\n(2 rows)\n"));

    // No --server here, yet the run succeeds: --progid takes its place. A query with neither is a
    // usage error above.
    ASSERT_EQ(run({QStringLiteral("--progid"), QStringLiteral("X.Pooler"), QStringLiteral("--json"),
                   QStringLiteral("query"), QStringLiteral("select 1")}),
              ExitOk);
    // In JSON a null cell is a JSON null, and each field carries its type's name.
    const QJsonObject json = QJsonDocument::fromJson(out.toUtf8()).object();
    EXPECT_EQ(json.value(QStringLiteral("rows")).toArray().at(0).toArray().at(1).toString(),
              QStringLiteral("abc"));
    EXPECT_TRUE(json.value(QStringLiteral("rows")).toArray().at(1).toArray().at(1).isNull());
    EXPECT_EQ(json.value(QStringLiteral("fields"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("typeName"))
                  .toString(),
              QStringLiteral("Integer"));
}

// One script answer per outcome: True exits 0, False exits ExitRefused, Empty means a refused
// password, and Null means a failed query. Bytes that are no packet count as bad input, an
// exception from the call is a call failure, and a refused connect is no connection.
TEST_F(ClientToolTest, ExitCodesForEveryOutcome)
{
    const QStringList pos = {QStringLiteral("--server"), QStringLiteral("pos")};
    script.answer = true;
    EXPECT_EQ(run(pos + QStringList{QStringLiteral("exec"), QStringLiteral("update T set A = 1")}), ExitOk);
    EXPECT_EQ(out, QStringLiteral("True\n"));
    script.answer = false;
    EXPECT_EQ(run(pos + QStringList{QStringLiteral("cn"), QStringLiteral("update T set A = 1")}),
              ExitRefused);
    EXPECT_EQ(out, QStringLiteral("False\n"));
    // Empty and Null are both "no data", yet they lead to different exit codes and messages.
    script.answer = VarEmpty(); // the server refused the password
    EXPECT_EQ(run(pos + QStringList{QStringLiteral("query"), QStringLiteral("select 1")}), ExitWrongPassword);
    EXPECT_TRUE(err.contains(QStringLiteral("refused the database password"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("NVSOFT_DB_PASSWORD"))) << err.toStdString();
    script.answer = VarNull(); // the query failed
    EXPECT_EQ(run(pos + QStringList{QStringLiteral("query"), QStringLiteral("select 1")}), ExitRefused);
    EXPECT_TRUE(err.contains(QStringLiteral("the query failed"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Oper_Log.txt"))) << err.toStdString();
    // A reply that cannot be read as a packet exits with the same code as an unreadable input
    // file.
    script.answer = QByteArray("not a packet");
    EXPECT_EQ(run(pos + QStringList{QStringLiteral("query"), QStringLiteral("select 1")}), ExitBadInput);
    script.failCall = true;
    EXPECT_EQ(run(pos + QStringList{QStringLiteral("query"), QStringLiteral("select * from nowhere")}),
              ExitCallFailed);
    EXPECT_TRUE(err.contains(QStringLiteral("Invalid object name 'nowhere'.")));
    script.failCall = false;
    script.refuseConnect = true;
    EXPECT_EQ(run(pos + QStringList{QStringLiteral("time")}), ExitNoConnection);
    EXPECT_TRUE(err.contains(QStringLiteral("NvsoftPosServer.NVPosPooler")));
}

TEST_F(ClientToolTest, DeltaAndUploadSendTheirFiles)
{
    const QString deltaFile = dir.writeFile(
        QStringLiteral("d.json"),
        R"({"fields": [{"name": "ID", "type": 3}], "rows": [{"state": "deleted", "values": {"ID": 4}}]})");
    const QString badFile = dir.writeFile(QStringLiteral("bad.json"), "{\"fields\": 1}");
    const QString batch = dir.writeFile(QStringLiteral("b.bin"), QByteArray("\x78\x9c\x03\x00", 4));
    const QStringList mis = {QStringLiteral("--server"), QStringLiteral("mis")};
    // Only the first line of the password file counts, with its CRLF removed, so the password is
    // "secret".
    dir.writeFile(QStringLiteral("pw.txt"), "secret\r\nignored\n");
    script.answer = true;

    EXPECT_EQ(run(mis + QStringList{QStringLiteral("--password-file"), dir.file(QStringLiteral("pw.txt")),
                                    QStringLiteral("--db"), QStringLiteral("Shop"), QStringLiteral("--table"),
                                    QStringLiteral("T"), QStringLiteral("--key"), QStringLiteral("ID"),
                                    QStringLiteral("delta"), deltaFile}),
              ExitOk)
        << err.toStdString();
    // ApplyUpdateDelta receives, in order: the database field, the delta packet's bytes, the table
    // and the key.
    ASSERT_EQ(script.calls, QStringList{QStringLiteral("ApplyUpdateDelta")});
    const QVariantList& args = script.args[0];
    EXPECT_EQ(args[0], QVariant(QStringLiteral("Shop/secret")));
    const DataPacket sent = DataPacket::fromBytes(args[1].toByteArray());
    EXPECT_TRUE(sent.isDelta());
    EXPECT_EQ(sent.rowState(0), RowState::Deleted);
    EXPECT_EQ(args[2], QVariant(QStringLiteral("T")));
    EXPECT_EQ(args[3], QVariant(QStringLiteral("ID")));

    // The batch file's bytes go unchanged as the second argument of UpPosXsData_List.
    EXPECT_EQ(run(mis + QStringList{QStringLiteral("upload"), batch}), ExitOk);
    EXPECT_EQ(script.calls.last(), QStringLiteral("UpPosXsData_List"));
    EXPECT_EQ(script.args.last()[1], QVariant(QByteArray("\x78\x9c\x03\x00", 4)));

    // Both bad inputs are found before connecting, so the connect count does not change.
    const qsizetype connectsBefore = script.connects.size();
    EXPECT_EQ(run(mis + QStringList{QStringLiteral("--table"), QStringLiteral("T"), QStringLiteral("--key"),
                                    QStringLiteral("ID"), QStringLiteral("delta"), badFile}),
              ExitBadInput);
    EXPECT_EQ(run(mis + QStringList{QStringLiteral("upload"), dir.file(QStringLiteral("missing.bin"))}),
              ExitBadInput);
    EXPECT_EQ(script.connects.size(), connectsBefore);
}

TEST_F(ClientToolTest, DbTakesTheNameAlone)
{
    script.answer = true;
    // The tool appends "/password" to the name itself, so a --db already holding a slash is
    // refused. This applies only to commands that send a database field.
    EXPECT_EQ(run({QStringLiteral("--server"), QStringLiteral("data"), QStringLiteral("--db"),
                   QStringLiteral("Shop/demo"), QStringLiteral("exec"), QStringLiteral("select 1")}),
              ExitUsage);
    EXPECT_TRUE(err.contains(QStringLiteral("--db takes the database name only (\"Shop\")")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("--password-file"))) << err.toStdString();
    EXPECT_TRUE(script.connects.isEmpty());
    // Commands without a database field do not care.
    EXPECT_EQ(run({QStringLiteral("--server"), QStringLiteral("data"), QStringLiteral("--db"),
                   QStringLiteral("Shop/demo"), QStringLiteral("time")}),
              ExitOk);
}

TEST_F(ClientToolTest, UsersPrintsTheListOrSaysThereIsNone)
{
    const QStringList data = {QStringLiteral("--server"), QStringLiteral("data"), QStringLiteral("users")};
    // An empty list prints a placeholder. A CRLF-separated list prints one line per user, with LF
    // endings and a final newline.
    script.answer = QStringLiteral("");
    EXPECT_EQ(run(data), ExitOk);
    EXPECT_EQ(out, QStringLiteral("(no logged-in users)\n"));
    script.answer = QStringLiteral("till1 192.168.1.5\r\ntill2 192.168.1.6");
    EXPECT_EQ(run(data), ExitOk);
    EXPECT_EQ(out, QStringLiteral("till1 192.168.1.5\ntill2 192.168.1.6\n"));
}

TEST_F(ClientToolTest, TablesAlignByDisplayWidth)
{
    DataPacket packet({{"ID", FieldType::Integer, 0, 0},
                       {"Name", FieldType::String, 10, 0},
                       {"Unit", FieldType::String, 4, 0}});
    packet.addRow({1, QString::fromUtf8("瓶装水"), QString::fromUtf8("瓶")});
    script.answer = packet.toBytes();
    ASSERT_EQ(run({QStringLiteral("--server"), QStringLiteral("data"), QStringLiteral("query"),
                   QStringLiteral("select 1")}),
              ExitOk);
    // 瓶装水 is 6 columns wide, more than "Name", so its column takes 8 dashes. 瓶 is 2 wide, less
    // than "Unit", so that column stays 4 wide (5 dashes). The last column is not padded after its
    // value.
    EXPECT_EQ(out, QString::fromUtf8("ID | Name   | Unit\n"
                                     "---+--------+-----\n"
                                     "1  | 瓶装水 | 瓶\n"
                                     "(1 row)\n"));
    // CJK characters and full-width punctuation count two columns each, a combining mark counts
    // none, and empty text counts zero.
    const struct
    {
        const char* name;
        QString text;
        int width;
    } cases[] = {
        {"ASCII", "abc", 3},
        {"CJK", QString::fromUtf8("联系"), 4},
        {"full-width punctuation", QString::fromUtf8("，！"), 4},
        {"combining mark", QString::fromUtf8("e\u0301"), 1},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(displayWidth(c.text), c.width);
    }
}

TEST_F(ClientToolTest, HelpComesFromTheCommandTable)
{
    ASSERT_EQ(run({QStringLiteral("--help")}), ExitOk);
    // Every command in the table is listed in the help, indented by two spaces and followed by its
    // help text. Lookup ignores case, since the upper-cased name still finds it.
    for (const ClientCommand& command : clientCommands()) {
        SCOPED_TRACE(command.name.toStdString());
        EXPECT_TRUE(out.contains(QStringLiteral("  ") + command.name)) << out.toStdString();
        EXPECT_TRUE(out.contains(command.help));
        EXPECT_NE(findClientCommand(command.name.toUpper()), nullptr);
    }
    for (const ExitCodeText& exit : exitCodeTexts())
        EXPECT_TRUE(out.contains(exit.text));
    // The help also shows the layout of a delta file.
    EXPECT_TRUE(out.contains(QStringLiteral("\"state\": \"modified\""))) << "the delta file's layout";
    EXPECT_EQ(findClientCommand(QStringLiteral("frobnicate")), nullptr);
}
