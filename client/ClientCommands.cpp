// The nvclient commands, one function each, and the table that names them (see ClientCommand.h).
#include "client/ClientCommand.h"

#include "client/CommandContext.h"
#include "client/DeltaJson.h"
#include "client/PacketText.h"
#include "comserver/ClientConnection.h"
#include "foundation/core/AnsiText.h"
#include "foundation/core/HostNames.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataPacketError.h"

#include <QJsonDocument>

namespace nv::client {

namespace {

// The commands below check their own input, get a connection only when they need one, make one
// call to the server's class, and turn the answer or the thrown exception into one exit code.
// Results go to out and reasons go to err. exec, cn, delta and upload share callWithVerdict, which
// prints True or False and, after a False, runs a second read-only query to tell a refused
// password from a failed statement. online opens its own communication-server connection because
// it needs the call's by-reference arguments. clientCommands is the table the tool dispatches
// from, findClientCommand searches it, and exitCodeTexts supplies the help's exit-code lines.
QString wrongPasswordText()
{
    return QStringLiteral("the server refused the database password (nothing ran). nvclient takes it "
                          "from --password-file, else $NVSOFT_DB_PASSWORD, else Sys.ini [DataBase] "
                          "ScnPass; it must equal the server's own [DataBase] Pass");
}

// --rows defaults to "-1" in the option table, so without it toInt succeeds and every row is asked
// for. A value such as "ten" stops here, before any connection is made.
int queryCommand(CommandContext& c)
{
    bool ok = false;
    const int rowLimit = c.value(QStringLiteral("rows")).toInt(&ok);
    if (!ok)
        return c.usage(QStringLiteral("--rows takes a number"));
    SocketConnection* connection = c.connection();
    if (!connection)
        return ExitNoConnection;
    QVariant data;
    try {
        // The arguments go in this order: the "name/password" field, the SQL text as given, then
        // the row limit.
        data = connection->invoke(QStringLiteral("GetLargeData"), {c.dbName(), c.argument(), rowLimit});
    } catch (const std::exception& e) {
        return c.callFailed(e);
    }
    // The server leaves the answer Empty when the password is wrong and sets it Null when the query
    // failed: two different things for the operator to mend.
    if (VarIsEmpty(data))
        return c.fail(ExitWrongPassword, wrongPasswordText());
    if (VarIsNull(data))
        return c.fail(
            ExitRefused,
            QStringLiteral("the query failed on the server (it answered Null); the statement and the "
                           "database's reason are in the server's Log/Oper_Log.txt while that "
                           "file exists, and in the server's log"));
    // An answer of any other type, such as a string or a number, cannot be read as a packet.
    if (data.metaType().id() != QMetaType::QByteArray)
        return c.fail(ExitBadInput,
                      QStringLiteral("the server answered a %1, not a data packet").arg(data.typeName()));
    // Rows read in place, each cell turned into its text once; nothing is printed from a packet that
    // turns out malformed further on.
    QString text;
    try {
        // The reader and both formatters sit inside the try, so a DataPacketError thrown while
        // reading or formatting ends as ExitBadInput. Other exception types are not caught here.
        DataPacketReader packet(data.toByteArray());
        text = c.isSet(QStringLiteral("json"))
                   ? QString::fromUtf8(QJsonDocument(packetAsJson(packet)).toJson(QJsonDocument::Indented))
                   : packetAsTable(packet);
    } catch (const DataPacketError& e) {
        return c.fail(ExitBadInput, e.message());
    }
    c.out() << text;
    return ExitOk;
}

// The server answers False both for a wrong password and for a statement that failed. A query that
// reads nothing tells the two apart: the server answers it Empty only when the password is wrong.
// Asked only after a False, so a call that succeeds costs nothing more; the password goes no further
// than in the call itself, and the server logs neither.
bool passwordRefused(SocketConnection& connection, const QString& dbName)
{
    try {
        // The probe uses the same "name/password" field as the failed call. Its row limit of 1
        // keeps its answer to one row when the password is right.
        return VarIsEmpty(
            connection.invoke(QStringLiteral("GetLargeData"), {dbName, QStringLiteral("select 1"), 1}));
    } catch (const std::exception&) {
        // Not answered: nothing is known about the password, and the False stands as it came.
        return false;
    }
}

// Ends with ExitNoConnection, ExitCallFailed, ExitOk, ExitWrongPassword or ExitRefused. verdict
// prints True or False to out before any message goes to err, so out shows False even when err
// then blames the password.
int callWithVerdict(CommandContext& c, const QString& method, const QVariantList& args)
{
    SocketConnection* connection = c.connection();
    if (!connection)
        return ExitNoConnection;
    QVariant answer;
    try {
        answer = connection->invoke(method, args);
    } catch (const std::exception& e) {
        return c.callFailed(e);
    }
    const int code = c.verdict(answer);
    if (code == ExitOk)
        return code;
    // If the probe itself throws, passwordRefused returns false and the ExitRefused message
    // follows.
    if (passwordRefused(*connection, c.dbName()))
        return c.fail(ExitWrongPassword, wrongPasswordText());
    // %1 is the server method, such as ExecSql or ApplyUpdateDelta, not the nvclient command name.
    return c.fail(ExitRefused,
                  QStringLiteral("the server answered False: %1 failed there; the statement and the "
                                 "database's reason are in the server's Log/Oper_Log.txt while that file "
                                 "exists, and in the server's log")
                      .arg(method));
}

int execCommand(CommandContext& c)
{
    // The SQL argument is passed unchanged, and the server's Boolean answer decides the exit code.
    return callWithVerdict(c, QStringLiteral("ExecSql"), {c.dbName(), c.argument()});
}

int cnCommand(CommandContext& c)
{
    // Takes the same arguments as exec; only the server method differs.
    return callWithVerdict(c, QStringLiteral("ExecCn"), {c.dbName(), c.argument()});
}

// No database field is sent. The answer is printed as its text form without a type check, so a
// null answer prints an empty line and still exits ExitOk.
int timeCommand(CommandContext& c)
{
    SocketConnection* connection = c.connection();
    if (!connection)
        return ExitNoConnection;
    try {
        c.out() << connection->invoke(QStringLiteral("GetServerTime"), {}).toString() << "\n";
        return ExitOk;
    } catch (const std::exception& e) {
        return c.callFailed(e);
    }
}

int usersCommand(CommandContext& c)
{
    SocketConnection* connection = c.connection();
    if (!connection)
        return ExitNoConnection;
    QString text;
    try {
        text = connection->invoke(QStringLiteral("GetLoginUserInfo"), {}).toString();
    } catch (const std::exception& e) {
        return c.callFailed(e);
    }
    // Every CR LF pair becomes LF, so the printed lines carry no stray carriage returns.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // An empty or whitespace-only answer prints a placeholder instead of blank lines.
    if (text.trimmed().isEmpty())
        c.out() << "(no logged-in users)\n";
    else
        c.out() << text << (text.endsWith(QLatin1Char('\n')) ? "" : "\n");
    return ExitOk;
}

int deltaCommand(CommandContext& c)
{
    // The server is passed the table and its key field, so both are required. --user-code may be
    // left out and is then sent as an empty string.
    if (!c.isSet(QStringLiteral("table")) || !c.isSet(QStringLiteral("key")))
        return c.usage(QStringLiteral("delta needs --table and --key"));
    // The file is read before connecting, so a bad file costs no connection.
    QByteArray bytes;
    if (!c.readFile(c.argument(), &bytes))
        return ExitBadInput;
    QString error;
    // On failure deltaFromJson returns an empty result and fills error. The file path is put in
    // front of that message.
    const auto delta = deltaFromJson(bytes, &error);
    if (!delta)
        return c.fail(ExitBadInput, c.argument() + QStringLiteral(": ") + error);
    QString pcName;
    try {
        // If this throws, pcName stays empty and the call goes ahead.
        pcName = GetComputerNameText();
    } catch (const std::exception&) {
        // The computer's name is only passed on; the server does not use it.
    }
    // The delta goes as its byte form, followed by the table, key, user code and computer name, in
    // that order.
    return callWithVerdict(c, QStringLiteral("ApplyUpdateDelta"),
                           {c.dbName(), delta->toBytes(), c.value(QStringLiteral("table")),
                            c.value(QStringLiteral("key")), c.value(QStringLiteral("user-code")), pcName});
}

// The file's bytes are sent as they are, with no check here, so an empty file is still sent.
int uploadCommand(CommandContext& c)
{
    QByteArray bytes;
    if (!c.readFile(c.argument(), &bytes))
        return ExitBadInput;
    return callWithVerdict(c, QStringLiteral("UpPosXsData_List"), {c.dbName(), bytes});
}

// online: login to the communication server as --user; it lists who is online and registers nobody.
int onlineCommand(CommandContext& c)
{
    // The limit is counted in bytes after EncodeAnsi, not in characters, so a name with non-ASCII
    // characters reaches 20 sooner.
    const QByteArray user = EncodeAnsi(c.value(QStringLiteral("user")));
    if (user.isEmpty() || user.size() > 20)
        return c.usage(QStringLiteral("online needs --user with a user number of 1 to 20 bytes"));
    const CallTarget& target = c.target();
    // The command's answer comes in by-reference arguments, which only the call layer itself gives.
    com::ClientConnection connection;
    try {
        // This connects directly instead of through c.connection(), so a failure prints e.what()
        // through fail rather than the "cannot reach" line.
        connection.connect(target.host, target.port, target.clsid, target.progid);
    } catch (const std::exception& e) {
        return c.fail(ExitNoConnection, QString::fromUtf8(e.what()));
    }
    // The user bytes are padded with zeros to 20, then 15 more zero bytes follow, 35 bytes in all.
    // For example, a 3-byte user "101" is followed by 32 zero bytes.
    const QByteArray header = user.leftJustified(20, '\0') + QByteArray(15, '\0');
    // The call takes six arguments: the word "login", the header, 20 zero bytes and three empty
    // values. Of these, outArgs 4 and 5 are read back below.
    const com::CallResult r =
        connection.call(QStringLiteral("Call"), {QStringLiteral("login"), header, QByteArray(20, '\0'),
                                                 QVariant(), QVariant(), QVariant()});
    // A failed call is wrapped in a ComError so callFailed prints it like any other exception.
    if (!r.succeeded())
        return c.callFailed(com::ComError(r.hresult, r.error));
    // A missing out-argument reads as 0 through value() and toInt, and 0 is taken as accepted.
    const int code = r.outArgs.value(5).toInt();
    // SkipEmptyParts drops empty entries, so a trailing ';' adds no blank user.
    QStringList users = r.outArgs.value(4).toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // With code 0, "me;alice;bob" prints alice and bob; with code 5, all three names are printed.
    if (code != 5 && !users.isEmpty())
        users.removeFirst(); // the caller, who is not online
    // Only codes 0 and 5 go on; any other code prints nothing but the refusal.
    if (code != 0 && code != 5)
        return c.fail(ExitRefused, QStringLiteral("the server refused the login (code %1)").arg(code));
    if (users.isEmpty())
        c.out() << "(nobody online)\n";
    for (const QString& u : users)
        c.out() << u << "\n";
    return ExitOk;
}

// print FILE: the file's lines printed raw by the communication server ("@@" double height).
int printCommand(CommandContext& c)
{
    QByteArray bytes;
    if (!c.readFile(c.argument(), &bytes))
        return ExitBadInput;
    // A file written here is UTF-8; one brought from a till is GB18030.
    const QString text = isValidUtf8(bytes) ? QString::fromUtf8(bytes) : DecodeAnsi(bytes);
    // A final newline would leave an empty last element. Dropping it keeps "a\nb\n" at two lines,
    // and an empty file ends with no lines at all.
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QVariantList printText;
    for (QString& line : lines) {
        // A CR before the newline is removed, while a CR elsewhere in a line is kept.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        printText << line;
    }
    // The connection is made only after the file has been read and split.
    SocketConnection* connection = c.connection();
    if (!connection)
        return ExitNoConnection;
    try {
        // The whole file goes in one call as a list of strings, and the answer is ignored.
        connection->invoke(QStringLiteral("Print"), {QVariant(printText)});
    } catch (const std::exception& e) {
        return c.callFailed(e);
    }
    // Prints "1 line printed" or, for example, "0 lines printed" for an empty file.
    c.out() << printText.size() << (printText.size() == 1 ? " line" : " lines") << " printed\n";
    return ExitOk;
}

// online and print carry this as their default class. ClientTool::run uses it only when none of
// --server, --progid or --clsid names a class.
const QString TransServerProgId = QStringLiteral("NvsoftTransSrv.NvsoftTransRdm");

// Stored in the delta entry's details field, so helpText appends it under "delta FILE:" after the
// options.
const QString DeltaFileLayout = QStringLiteral(
    "A delta file is JSON: the fields (name, type number of the data packet, size for strings) and\n"
    "the changed rows in order. A changed record is its \"original\" row (the key is taken from it)\n"
    "followed by its \"modified\" row holding only the changed fields; \"inserted\" and \"deleted\"\n"
    "rows are one row each. JSON null is NULL; a field missing from a modified row is unchanged.\n"
    "  {\"fields\": [{\"name\": \"ID\", \"type\": 3}, {\"name\": \"Name\", \"type\": 1, \"size\": 20}],\n"
    "   \"rows\": [{\"state\": \"original\", \"values\": {\"ID\": 7, \"Name\": \"old\"}},\n"
    "            {\"state\": \"modified\", \"values\": {\"Name\": \"new\"}},\n"
    "            {\"state\": \"inserted\", \"values\": {\"ID\": 8, \"Name\": \"x\"}},\n"
    "            {\"state\": \"deleted\",  \"values\": {\"ID\": 9}}]}\n"
    "Types: 1 String, 2 Smallint, 3 Integer, 5 Boolean, 6 Float, 7 Currency, 8 BCD, 9 Date, 10 Time,\n"
    "11 DateTime, 20 WideString (docs/datapacket.md has them all). Dates are \"2005-01-01T13:05:09\".\n");

// Stored in the upload entry's details field, so it is printed in the help in the same way as the
// delta layout.
const QString UploadFileLayout = QStringLiteral(
    "An upload file is a till's batch as the till sends it, and is sent as it is: one zlib stream\n"
    "(RFC 1950, not gzip) of an in-memory dataset stream with a String field \"SQL\", one statement\n"
    "a row in GB18030; at most 64 MiB inflated. A damaged batch runs nothing and answers False.\n"
    "docs/dataserver-operations.md (UpPosXsData_List) has the stream's layout.\n");

} // namespace

// The table is built once as a function-local static, so the pointers that findClientCommand
// returns stay valid. In each row the exit-code list feeds the help, the bool is usesDatabase
// (whether ClientTool builds the "name/password" field), and the optional last member is the
// default class.
const QList<ClientCommand>& clientCommands()
{
    static const QList<ClientCommand> commands = {
        {QStringLiteral("query"),
         QStringLiteral("SQL"),
         QStringLiteral("the rows of a query, as a table or --json; --rows N"),
         QString(),
         {ExitOk, ExitRefused, ExitNoConnection, ExitCallFailed, ExitBadInput, ExitWrongPassword},
         true,
         queryCommand},
        {QStringLiteral("exec"),
         QStringLiteral("SQL"),
         QStringLiteral("a statement (ExecSql)"),
         QString(),
         {ExitOk, ExitRefused, ExitNoConnection, ExitCallFailed, ExitWrongPassword},
         true,
         execCommand},
        {QStringLiteral("cn"),
         QStringLiteral("SQL"),
         QStringLiteral("a command run directly on the server's connection (ExecCn)"),
         QString(),
         {ExitOk, ExitRefused, ExitNoConnection, ExitCallFailed, ExitWrongPassword},
         true,
         cnCommand},
        {QStringLiteral("time"),
         QString(),
         QStringLiteral("the server's date and time"),
         QString(),
         {ExitOk, ExitNoConnection, ExitCallFailed},
         false,
         timeCommand},
        {QStringLiteral("users"),
         QString(),
         QStringLiteral("the logged-in users"),
         QString(),
         {ExitOk, ExitNoConnection, ExitCallFailed},
         false,
         usersCommand},
        {QStringLiteral("delta"),
         QStringLiteral("FILE"),
         QStringLiteral("apply a change delta written as JSON (--table T --key K)"),
         DeltaFileLayout,
         {ExitOk, ExitRefused, ExitNoConnection, ExitCallFailed, ExitBadInput, ExitWrongPassword},
         true,
         deltaCommand},
        {QStringLiteral("upload"),
         QStringLiteral("FILE"),
         QStringLiteral("upload a batch file (UpPosXsData_List)"),
         UploadFileLayout,
         {ExitOk, ExitRefused, ExitNoConnection, ExitCallFailed, ExitBadInput, ExitWrongPassword},
         true,
         uploadCommand},
        {QStringLiteral("online"),
         QString(),
         QStringLiteral("communication server: the online users (login as --user)"),
         QString(),
         {ExitOk, ExitRefused, ExitUsage, ExitNoConnection, ExitCallFailed},
         false,
         onlineCommand,
         TransServerProgId},
        {QStringLiteral("print"),
         QStringLiteral("FILE"),
         QStringLiteral("communication server: print the file's lines on its printer"),
         QString(),
         {ExitOk, ExitNoConnection, ExitCallFailed, ExitBadInput},
         false,
         printCommand,
         TransServerProgId},
    };
    return commands;
}

// The match ignores case, so "QUERY" finds query, and the first match in table order wins.
const ClientCommand* findClientCommand(const QString& name)
{
    for (const ClientCommand& command : clientCommands())
        if (command.name.compare(name, Qt::CaseInsensitive) == 0)
            return &command;
    return nullptr;
}

// helpText prints these under "Exit codes:", each with its number, in this order.
const QList<ExitCodeText>& exitCodeTexts()
{
    static const QList<ExitCodeText> texts = {
        {ExitOk, QStringLiteral("done (the server answered True or sent a packet)")},
        {ExitRefused, QStringLiteral("the server answered False, or the query failed (Null): the server's "
                                     "operation log says why")},
        {ExitUsage, QStringLiteral("wrong command line")},
        {ExitNoConnection, QStringLiteral("the socket server or the server's class could not be reached")},
        {ExitCallFailed, QStringLiteral("the call failed on the server (its message is printed)")},
        {ExitBadInput, QStringLiteral("an input file could not be read or is not valid (Sys.ini too), or "
                                      "a packet could not be read")},
        {ExitWrongPassword, QStringLiteral("the server refused the database password (nothing ran)")},
    };
    return texts;
}

} // namespace nv::client
