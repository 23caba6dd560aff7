// The command-line client; see ClientTool.h.
#include "client/ClientTool.h"

#include "client/DeltaJson.h"
#include "client/PacketText.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/HostNames.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataPacketError.h"
#include "foundation/data/PoolerIdentity.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>

namespace nv::client {

namespace {

const char* const PasswordVariable = "NVSOFT_DB_PASSWORD";

QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

bool readFile(const QString& path, QByteArray* bytes, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    return true;
}

} // namespace

ClientTool::ClientTool(QTextStream& out, QTextStream& err, ConnectionFactory factory)
    : m_out(out), m_err(err), m_factory(std::move(factory))
{
    if (!m_factory)
        m_factory = [] { return NewSocketConnection(); };
}

QString ClientTool::helpText()
{
    return QStringLiteral(
        "Usage: nvclient [options] COMMAND [ARGUMENT]\n"
        "\n"
        "Runs one call on a data exchange server's pooler through the socket server.\n"
        "\n"
        "Commands:\n"
        "  query SQL        the rows of a query (--rows N: at most N rows, 0 the fields only)\n"
        "  exec SQL         a statement (ExecSql)\n"
        "  cn SQL           a command run directly on the server's connection (ExecCn)\n"
        "  time             the server's date and time\n"
        "  users            the logged-in users\n"
        "  delta FILE       apply a change delta written as JSON (--table T --key K)\n"
        "  upload FILE      upload a batch file (UpPosXsData_List)\n"
        "\n"
        "Options:\n"
        "  --server data|pos|mis   the pooler of that build\n"
        "  --progid ID, --clsid ID the pooler by program identifier and/or class id\n"
        "  --host HOST             the socket server (default: Sys.ini ClientHost, else 127.0.0.1)\n"
        "  --port PORT             its port (default: Sys.ini Port, else 899)\n"
        "  --db NAME               the database (default: Sys.ini ScnDataBase)\n"
        "  --password-file FILE    the database password is the file's first line\n"
        "                          (else $NVSOFT_DB_PASSWORD, else Sys.ini ScnPass)\n"
        "  --rows N                query: row limit (default -1, every row)\n"
        "  --json                  query: print JSON instead of a table\n"
        "  --table T, --key K      delta: the table and its key field\n"
        "  --user-code CODE        delta: the user code passed on (default empty)\n"
        "  --help                  this text\n"
        "\n"
        "Exit codes:\n"
        "  0  done (the server answered True or sent a packet)\n"
        "  1  the server answered False or sent no packet (wrong password, failing SQL)\n"
        "  2  wrong command line\n"
        "  3  the socket server or the pooler could not be reached\n"
        "  4  the call failed on the server (its message is printed)\n"
        "  5  an input file could not be read or is not valid, or a packet could not be read\n");
}

int ClientTool::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption server(QStringLiteral("server"), QString(), QStringLiteral("build"));
    const QCommandLineOption progid(QStringLiteral("progid"), QString(), QStringLiteral("id"));
    const QCommandLineOption clsid(QStringLiteral("clsid"), QString(), QStringLiteral("id"));
    const QCommandLineOption host(QStringLiteral("host"), QString(), QStringLiteral("host"));
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("port"));
    const QCommandLineOption db(QStringLiteral("db"), QString(), QStringLiteral("name"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"), QString(), QStringLiteral("file"));
    const QCommandLineOption rows(QStringLiteral("rows"), QString(), QStringLiteral("n"),
                                  QStringLiteral("-1"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption table(QStringLiteral("table"), QString(), QStringLiteral("table"));
    const QCommandLineOption key(QStringLiteral("key"), QString(), QStringLiteral("field"));
    const QCommandLineOption userCode(QStringLiteral("user-code"), QString(), QStringLiteral("code"));
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    parser.addOptions(
        {server, progid, clsid, host, port, db, passwordFile, rows, json, table, key, userCode, help});

    auto usage = [&](const QString& message) {
        m_err << "nvclient: " << message << "\n"
              << "Try nvclient --help.\n";
        m_err.flush();
        return int(ExitUsage);
    };
    if (!parser.parse(QStringList{QStringLiteral("nvclient")} + arguments))
        return usage(parser.errorText());
    if (parser.isSet(help)) {
        m_out << helpText();
        m_out.flush();
        return ExitOk;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usage(QStringLiteral("no command given"));
    const QString command = positional.first().toLower();
    static const QStringList withArgument = {QStringLiteral("query"), QStringLiteral("exec"),
                                             QStringLiteral("cn"), QStringLiteral("delta"),
                                             QStringLiteral("upload")};
    static const QStringList withoutArgument = {QStringLiteral("time"), QStringLiteral("users")};
    if (withArgument.contains(command) ? positional.size() != 2
                                       : !withoutArgument.contains(command) || positional.size() != 1)
        return usage(withArgument.contains(command) || withoutArgument.contains(command)
                         ? QStringLiteral("wrong number of arguments for %1").arg(command)
                         : QStringLiteral("unknown command \"%1\"").arg(positional.first()));
    const QString argument = positional.value(1);

    // The pooler.
    QString poolerClsid = parser.value(clsid);
    QString poolerProgid = parser.value(progid);
    if (parser.isSet(server)) {
        const PoolerIdentity* identity = findPooler(parser.value(server));
        if (!identity)
            return usage(QStringLiteral("--server takes data, pos or mis"));
        poolerClsid = identity->clsid;
        poolerProgid = identity->progId;
    }
    if (poolerClsid.isEmpty() && poolerProgid.isEmpty())
        return usage(QStringLiteral("name the pooler: --server, --progid or --clsid"));

    bool numberOk = false;
    const QString portText = parser.isSet(port)          ? parser.value(port)
                             : ConnectRec.Port.isEmpty() ? QStringLiteral("899")
                                                         : ConnectRec.Port;
    const uint portNumber = portText.toUInt(&numberOk);
    if (!numberOk || portNumber == 0 || portNumber > 65535)
        return usage(QStringLiteral("\"%1\" is not a port number").arg(portText));
    const int rowLimit = parser.value(rows).toInt(&numberOk);
    if (!numberOk)
        return usage(QStringLiteral("--rows takes a number"));
    if (command == QLatin1String("delta") && (!parser.isSet(table) || !parser.isSet(key)))
        return usage(QStringLiteral("delta needs --table and --key"));
    const QString hostName = parser.isSet(host)                 ? parser.value(host)
                             : !ConnectRec.ClientHost.isEmpty() ? ConnectRec.ClientHost
                                                                : QStringLiteral("127.0.0.1");

    // The database field; the password never comes from the command line.
    QString password = ConnectRec.ScnPass;
    if (parser.isSet(passwordFile)) {
        QByteArray bytes;
        QString error;
        if (!readFile(parser.value(passwordFile), &bytes, &error)) {
            m_err << "nvclient: " << error << "\n";
            return ExitBadInput;
        }
        password = QString::fromUtf8(bytes).section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char('\r'));
    } else if (qEnvironmentVariableIsSet(PasswordVariable)) {
        password = qEnvironmentVariable(PasswordVariable);
    }
    const QString dbName =
        (parser.isSet(db) ? parser.value(db) : ConnectRec.ScnDataBase) + QLatin1Char('/') + password;

    // Input files are read before connecting, so a bad file costs no connection.
    QVariant payload;
    if (command == QLatin1String("delta") || command == QLatin1String("upload")) {
        QByteArray bytes;
        QString error;
        if (!readFile(argument, &bytes, &error)) {
            m_err << "nvclient: " << error << "\n";
            return ExitBadInput;
        }
        if (command == QLatin1String("delta")) {
            const auto delta = DeltaFromJson(bytes, &error);
            if (!delta) {
                m_err << "nvclient: " << argument << ": " << error << "\n";
                return ExitBadInput;
            }
            payload = delta->toBytes();
        } else {
            payload = bytes;
        }
    }

    QString pcName;
    if (command == QLatin1String("delta")) {
        try {
            pcName = GetComputerNameText();
        } catch (const std::exception&) {
            // The computer's name is only passed on; the server does not use it.
        }
    }

    std::unique_ptr<SocketConnection> connection = m_factory();
    try {
        connection->connect(hostName, quint16(portNumber), poolerClsid, poolerProgid);
    } catch (const std::exception& e) {
        m_err << "nvclient: cannot reach " << (poolerProgid.isEmpty() ? poolerClsid : poolerProgid) << " at "
              << hostName << ":" << portNumber << ": " << errorText(e) << "\n";
        return ExitNoConnection;
    }

    auto verdict = [&](const QVariant& result) {
        const bool ok = result.toBool();
        m_out << (ok ? "True" : "False") << "\n";
        return ok ? int(ExitOk) : int(ExitRefused);
    };
    try {
        if (command == QLatin1String("query")) {
            const QVariant data =
                connection->invoke(QStringLiteral("GetLargeData"), {dbName, argument, rowLimit});
            if (data.metaType().id() != QMetaType::QByteArray) {
                m_err << "nvclient: the server sent no data (wrong database password, or the query failed: "
                         "see the "
                         "server's operation log)\n";
                return ExitRefused;
            }
            DataPacket packet;
            try {
                packet = DataPacket::fromBytes(data.toByteArray());
            } catch (const DataPacketError& e) {
                m_err << "nvclient: " << e.message() << "\n";
                return ExitBadInput;
            }
            if (parser.isSet(json))
                m_out << QString::fromUtf8(
                    QJsonDocument(PacketAsJson(packet)).toJson(QJsonDocument::Indented));
            else
                m_out << PacketAsTable(packet);
            return ExitOk;
        }
        if (command == QLatin1String("exec"))
            return verdict(connection->invoke(QStringLiteral("ExecSql"), {dbName, argument}));
        if (command == QLatin1String("cn"))
            return verdict(connection->invoke(QStringLiteral("ExecCn"), {dbName, argument}));
        if (command == QLatin1String("time")) {
            m_out << connection->invoke(QStringLiteral("GetServerTime"), {}).toString() << "\n";
            return ExitOk;
        }
        if (command == QLatin1String("users")) {
            QString text = connection->invoke(QStringLiteral("GetLoginUserInfo"), {}).toString();
            text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            m_out << text;
            return ExitOk;
        }
        if (command == QLatin1String("delta"))
            return verdict(connection->invoke(
                QStringLiteral("ApplyUpdateDelta"),
                {dbName, payload, parser.value(table), parser.value(key), parser.value(userCode), pcName}));
        return verdict(connection->invoke(QStringLiteral("UpPosXsData_List"), {dbName, payload}));
    } catch (const std::exception& e) {
        m_err << "nvclient: " << command << " failed on the server: " << errorText(e) << "\n";
        return ExitCallFailed;
    }
}

} // namespace nv::client
