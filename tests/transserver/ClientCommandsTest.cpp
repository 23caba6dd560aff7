// nvclient's commands for the communication server, run as an operator would against the real
// NvsoftTransSrv behind NvSocket: online lists who is online, print sends a file's lines to the
// printer the server's "Sys.ini" names (a file here).
#include "TransClient.h"
#include "TransServerProcess.h"

#include "client/ClientTool.h"
#include "dataclient/ComSocketConnection.h"

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::test;

namespace {

// The outcome of one in-process run of the client tool: its exit code and everything it wrote to
// each stream.
struct ToolRun
{
    int code;
    QString out;
    QString err;
};

// The tool runs in this process with its streams captured in strings; the flushes are needed
// because QTextStream buffers until flushed.
ToolRun nvclient(const QStringList& args)
{
    QString out, err;
    QTextStream o(&out), e(&err);
    client::ClientTool tool(o, e);
    const int code = tool.run(args);
    o.flush();
    e.flush();
    return {code, out, err};
}

TEST(TransClientCommands, OnlineListsTheUsersAndPrintSendsAFile)
{
    ComSocketConnection::install(); // as nvclient's main does
    // The Sys.ini given to the server points its printer at Log/Print.txt in the server's own
    // folder, so a print can be read back as a file.
    TransServerProcess process(5000, "[SharePrint]\r\nPrintPort=Log/Print.txt\r\n");
    const QString port = QString::number(process.relayPort());

    ToolRun r = nvclient({"--port", port, "--user", "0009", "online"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // With nobody registered, the list is a single placeholder line and the exit code is still 0.
    EXPECT_EQ(r.out, "(nobody online)\n");

    // A two-character Chinese user travels as its EncodeAnsi bytes, and online lists it back as
    // text.
    const QString chinese = ambiguousChinese(2);
    TransClient a("0001"), b(EncodeAnsi(chinese));
    a.connect(process.relayPort());
    b.connect(process.relayPort());
    ASSERT_EQ(a.fireevent().errorCode, 0);
    ASSERT_EQ(b.fireevent().errorCode, 0);
    r = nvclient({"--port", port, "--user", "0009", "online"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "0001\n" + chinese + "\n");
    r = nvclient({"--port", port, "--user", "0001", "online"});
    EXPECT_EQ(r.out, "0001\n" + chinese + "\n") << "an online user is listed first";
    // Without --user, online exits with 2.
    EXPECT_EQ(nvclient({"--port", port, "online"}).code, 2) << "online needs --user";

    const QString file =
        process.dir().writeFile("receipt.txt", "Receipt\r\n@@Total 12.50\n" + chinese.toUtf8() + "\n");
    r = nvclient({"--port", port, "print", file});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // "Receipt\r\n" comes out as "Receipt\n"; the "@@" line loses its marker, ends in CRLF and is
    // framed by two control sequences. The Chinese line arrives as its EncodeAnsi bytes.
    EXPECT_EQ(process.dir().readFile("Log/Print.txt"),
              QByteArray("Receipt\n") + QByteArray::fromHex("1c2108") + "Total 12.50\r\n" +
                  QByteArray::fromHex("1c2100") + EncodeAnsi(chinese) + "\n");
    // A file that does not exist makes print exit with 5.
    EXPECT_EQ(nvclient({"--port", port, "print", process.dir().file("missing.txt")}).code, 5);
}

} // namespace
