// The built nvclient program against a served pooler (the store build's classes over the embedded
// engine) on 127.0.0.1: a query, a statement with a wrong password and a right one, and the time; and
// every command that the server answers False tells a wrong password (exit 6) from a failure (exit 1).
#include "comserver/ObjectServer.h"
#include "dataserver/RdmClasses.h"
#include "dataserver/RemoteDataModule.h"
#include "dataserver/ServerBuild.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/SharedConnection.h"
#include "foundation/data/TDmPulic.h"
#include "tests/support/LogLines.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempAppDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace nv;

namespace {

// The exit code stays -1 when the client did not finish within the time limit, so a hung client
// fails every code check with a value no real exit gives.
struct ClientRun
{
    int code = -1;
    QString out, err;
};

ClientRun runClient(quint16 port, const QStringList& arguments, const QByteArray& password)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NVSOFT_DB_PASSWORD"), QString::fromUtf8(password));
    process.setProcessEnvironment(environment);
    process.start(test::builtProgramsDir() + QStringLiteral("/nvclient"),
                  QStringList{QStringLiteral("--server"), QStringLiteral("pos"), QStringLiteral("--host"),
                              QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(port),
                              QStringLiteral("--db"), QStringLiteral("Shop")} +
                      arguments);
    ClientRun run;
    // On a 30 s timeout the process is killed and awaited again, so it does not outlive the
    // QProcess. The returned run then keeps code -1 and empty output.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // Both streams are read whole, and only after the process has exited.
    run.code = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

TEST(ClientRoad, QueryAndStatementsThroughTheCallLayer)
{
    test::TempAppDir dir;
    // The global settings are cleared before the store type and password are set. The runs below
    // succeed with "pw" and are refused with anything else.
    resetConnectSettings();
    ConnectRec.UserSqlType = QStringLiteral("sqlite");
    ConnectRec.Pass = QStringLiteral("pw");
    // A fresh file under the temporary directory, holding one row: A1 at 12.5.
    test::CreateSqliteDatabase(dir.file(QStringLiteral("Data/Shop.db")),
                               {QStringLiteral("create table goods(code varchar(10), price money)"),
                                QStringLiteral("insert into goods values('A1', 12.5)")});
    // The shared database connection must be open before the server takes calls; the test stops
    // here if it cannot be.
    TDmPulic module(false);
    ASSERT_TRUE(module.ConnectDatabase(QStringLiteral("sql")));

    // The pos build's classes, each module instance made by the lambda as a new RemoteDataModule.
    dataserver::RdmClasses classes(
        dataserver::posServerBuild(),
        dataserver::RdmOptions{{}, [] { return std::make_unique<dataserver::RemoteDataModule>(); }});
    com::ObjectServer server;
    server.addClass(classes.moduleFactory());
    server.addClass(classes.poolerFactory());
    QString error;
    // The port the clients use is read back from server.port() after listening with default
    // options.
    ASSERT_TRUE(server.listen(com::ObjectServer::Options(), &error)) << error.toStdString();

    ClientRun query = runClient(
        server.port(), {QStringLiteral("query"), QStringLiteral("select code, price from goods")}, "pw");
    EXPECT_EQ(query.code, 0) << query.err.toStdString();
    // The money column prints with four decimals (12.5 becomes 12.5000). Columns are padded to the
    // wider of header and value: "code" is 4 wide, giving 5 dashes with its space; "12.5000" is 7,
    // giving 8 dashes with its leading space.
    EXPECT_EQ(query.out, QStringLiteral("code | price\n-----+--------\nA1   | 12.5000\n(1 row)\n"));

    ClientRun refused =
        runClient(server.port(), {QStringLiteral("exec"), QStringLiteral("delete from goods")}, "wrong");
    EXPECT_EQ(refused.code, 6) << refused.err.toStdString();
    // A query tells a wrong password (the server answers Empty) from a failing query (Null).
    ClientRun wrongPassword = runClient(
        server.port(), {QStringLiteral("query"), QStringLiteral("select code from goods")}, "wrong");
    EXPECT_EQ(wrongPassword.code, 6) << wrongPassword.err.toStdString();
    ClientRun failing =
        runClient(server.port(), {QStringLiteral("query"), QStringLiteral("select * from nowhere")}, "pw");
    EXPECT_EQ(failing.code, 1) << failing.err.toStdString();
    // Both runs exit with codes a script can test, but the messages must differ as well, so a
    // person reading stderr can tell the two cases apart too.
    EXPECT_NE(failing.err, wrongPassword.err);
    ClientRun done = runClient(
        server.port(), {QStringLiteral("exec"), QStringLiteral("insert into goods values('B2', 1)")}, "pw");
    EXPECT_EQ(done.code, 0) << done.err.toStdString();
    // --json comes before the command; the output is one JSON object whose "rows" is an array of
    // arrays, one per row.
    ClientRun listed = runClient(server.port(),
                                 {QStringLiteral("--json"), QStringLiteral("query"),
                                  QStringLiteral("select code from goods order by code")},
                                 "pw");
    EXPECT_EQ(listed.code, 0) << listed.err.toStdString();
    const QJsonArray rows =
        QJsonDocument::fromJson(listed.out.toUtf8()).object().value(QStringLiteral("rows")).toArray();
    EXPECT_EQ(rows, (QJsonArray{QJsonArray{QStringLiteral("A1")}, QJsonArray{QStringLiteral("B2")}}))
        << listed.out.toStdString();
    // What the statements left in the file, read outside the server: the refused delete removed
    // nothing, the insert arrived whole.
    QStringList stored;
    // The file is read directly, so the check does not depend on the server's view. B2's price was
    // inserted as 1 and reads back as "1".
    for (const QVariantList& row :
         test::SqliteRows(dir.file(QStringLiteral("Data/Shop.db")),
                          QStringLiteral("select code, price from goods order by code")))
        stored << row.value(0).toString() + QLatin1Char('|') + row.value(1).toString();
    EXPECT_EQ(stored, (QStringList{QStringLiteral("A1|12.5"), QStringLiteral("B2|1")}));

    // Only the format is checked ("yyyy-MM-dd hh:mm:ss" after trimming the newline), not the
    // value.
    ClientRun time = runClient(server.port(), {QStringLiteral("time")}, "pw");
    EXPECT_EQ(time.code, 0);
    EXPECT_TRUE(QDateTime::fromString(time.out.trimmed(), QStringLiteral("yyyy-MM-dd hh:mm:ss")).isValid())
        << time.out.toStdString();

    // The server is stopped first so no call is still using the shared connection. The connection
    // is then closed under DataLock, and the settings are reset so later tests start clean.
    server.stop();
    DataLock::run([] { SharedConnection::close(); });
    resetConnectSettings();
}

TEST(ClientRoad, AFalseAnswerSaysWhetherThePasswordWasWrong)
{
    test::TempAppDir dir;
    resetConnectSettings();
    ConnectRec.UserSqlType = QStringLiteral("sqlite");
    ConnectRec.Pass = QStringLiteral("pw");
    // The primary key makes a second A1 fail with the right password; that gives the "fails, but
    // not for the password" case.
    test::CreateSqliteDatabase(
        dir.file(QStringLiteral("Data/Shop.db")),
        {QStringLiteral("create table goods(code varchar(10) primary key, price money)"),
         QStringLiteral("insert into goods values('A1', 12.5)")});
    // The operation log exists and is empty from the start, so anything read from it later was
    // written during this test.
    dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), QByteArray());
    TDmPulic module(false);
    ASSERT_TRUE(module.ConnectDatabase(QStringLiteral("sql")));
    dataserver::RdmClasses classes(
        dataserver::posServerBuild(),
        dataserver::RdmOptions{{}, [] { return std::make_unique<dataserver::RemoteDataModule>(); }});
    com::ObjectServer server;
    server.addClass(classes.moduleFactory());
    server.addClass(classes.poolerFactory());
    QString error;
    ASSERT_TRUE(server.listen(com::ObjectServer::Options(), &error)) << error.toStdString();

    // The delta inserts A1 as well, so with the right password it collides with the key like the
    // two statements do.
    const QString delta = dir.writeFile(QStringLiteral("d.json"),
                                        R"({"fields": [{"name": "code", "type": 1, "size": 10}],
            "rows": [{"state": "inserted", "values": {"code": "A1"}}]})");
    // The server refuses a wrong password before it looks at the batch.
    const QString batch = dir.writeFile(QStringLiteral("b.bin"), QByteArray("\x78\x9c\x03\x00", 4));
    const QStringList deltaArgs = {QStringLiteral("--table"), QStringLiteral("goods"),
                                   QStringLiteral("--key"),   QStringLiteral("code"),
                                   QStringLiteral("delta"),   delta};
    // A row with canFail false is checked only with the wrong password.
    struct Case
    {
        const char* name;
        QStringList arguments;
        bool canFail; // whether the command has a way to fail with the right password
    };
    const Case cases[] = {
        {"exec", {QStringLiteral("exec"), QStringLiteral("insert into goods values('A1', 1)")}, true},
        {"cn", {QStringLiteral("cn"), QStringLiteral("insert into goods values('A1', 1)")}, true},
        {"delta", deltaArgs, true},
        {"upload", {QStringLiteral("upload"), batch}, false},
    };
    // A distinctive password, so that searching the logs for it cannot match text that merely
    // happens to be there.
    const QByteArray wrongPassword = "Wr0ng-pw-7341";
    // Created before any client runs, so the lines it collects cover every call in the loop.
    test::LogLines serverLog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClientRun wrong = runClient(server.port(), c.arguments, wrongPassword);
        EXPECT_EQ(wrong.code, 6) << wrong.out.toStdString() << wrong.err.toStdString();
        EXPECT_TRUE(wrong.err.contains(QStringLiteral("refused the database password")))
            << wrong.err.toStdString();
        if (!c.canFail)
            continue;
        // The right password and a statement that fails (the key A1 is taken): not a password matter.
        const ClientRun failed = runClient(server.port(), c.arguments, "pw");
        // A failure with the right password exits 1 and prints False. Its message points to
        // Oper_Log.txt and must not mention a password, or a script could mistake it for exit 6.
        EXPECT_EQ(failed.code, 1) << failed.out.toStdString() << failed.err.toStdString();
        EXPECT_EQ(failed.out, QStringLiteral("False\n"));
        EXPECT_TRUE(failed.err.contains(QStringLiteral("Oper_Log.txt"))) << failed.err.toStdString();
        EXPECT_FALSE(failed.err.contains(QStringLiteral("password"))) << failed.err.toStdString();
    }
    // Telling them apart put no password in the server's log or its operation log.
    EXPECT_TRUE(serverLog.matching(QString::fromUtf8(wrongPassword)).isEmpty())
        << serverLog.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(dir.readFile(QStringLiteral("Log/Oper_Log.txt")).contains(wrongPassword));
    // The client sends the database field as "Shop/<password>", so "/pw" would be the right
    // password leaking through that field.
    EXPECT_FALSE(dir.readFile(QStringLiteral("Log/Oper_Log.txt")).contains("/pw"));
    // Nothing of it was stored.
    EXPECT_EQ(test::SqliteRows(dir.file(QStringLiteral("Data/Shop.db")),
                               QStringLiteral("select count(*) from goods"))
                  .value(0)
                  .value(0)
                  .toInt(),
              1);

    server.stop();
    DataLock::run([] { SharedConnection::close(); });
    resetConnectSettings();
}
