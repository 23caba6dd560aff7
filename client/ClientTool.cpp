// The command-line client: options, the help text, and the dispatch to the command table; see
// ClientTool.h.
#include "client/ClientTool.h"

#include "client/ClientCommand.h"
#include "client/CommandContext.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/data/PoolerIdentity.h"

#include <QCommandLineParser>
#include <QFile>

namespace nv::client {

namespace {

// ClientTool::run parses the options listed in optionRows, looks the first positional argument up
// in the command table, and checks how many arguments follow it. It then builds the CallTarget:
// the class comes from --server, --progid/--clsid or the command's default; the host and port come
// from the options, Sys.ini's ConnectRec or fixed defaults; and database commands also get the
// "name/password" field. A CommandContext carries these, with the connection factory, into the
// command's function, whose return value is the exit code. helpText builds the help from the same
// option and command tables through twoColumns.
const char* const PasswordVariable = "NVSOFT_DB_PASSWORD";

// One row feeds both the parser and the help text. A name of one letter is shown with a single
// dash.
struct OptionRow
{
    QStringList names;
    QString valueName; // empty: a switch
    QString help;      // the help's left column is made from the names and the value name
    // Only --rows sets a default; any other value option reads as an empty string when it is not
    // given.
    QString defaultValue = QString();
};

const QList<OptionRow>& optionRows()
{
    static const QList<OptionRow> rows = {
        {{QStringLiteral("server")},
         QStringLiteral("data|pos|mis"),
         QStringLiteral("the pooler of that build")},
        {{QStringLiteral("progid")}, QStringLiteral("ID"), QStringLiteral("the class by program identifier")},
        {{QStringLiteral("clsid")}, QStringLiteral("ID"), QStringLiteral("the class by class id")},
        {{QStringLiteral("host")},
         QStringLiteral("HOST"),
         QStringLiteral("the socket server (default: Sys.ini ClientHost, else 127.0.0.1)")},
        {{QStringLiteral("port")},
         QStringLiteral("PORT"),
         QStringLiteral("its port (default: Sys.ini Port, else 899)")},
        {{QStringLiteral("db")},
         QStringLiteral("NAME"),
         QStringLiteral("the database name alone (default: Sys.ini ScnDataBase); nvclient adds\n"
                        "the password after a \"/\" itself")},
        {{QStringLiteral("password-file")},
         QStringLiteral("FILE"),
         QStringLiteral("the database password is the file's first line\n"
                        "(else $NVSOFT_DB_PASSWORD, else Sys.ini ScnPass; never an argument)")},
        {{QStringLiteral("rows")},
         QStringLiteral("N"),
         QStringLiteral("query: row limit (default -1, every row)"),
         QStringLiteral("-1")},
        {{QStringLiteral("json")}, QString(), QStringLiteral("query: print JSON instead of a table")},
        {{QStringLiteral("table")}, QStringLiteral("T"), QStringLiteral("delta: the table")},
        {{QStringLiteral("key")}, QStringLiteral("K"), QStringLiteral("delta: its key field")},
        {{QStringLiteral("user-code")},
         QStringLiteral("CODE"),
         QStringLiteral("delta: the user code passed on (default empty)")},
        {{QStringLiteral("user")},
         QStringLiteral("USER"),
         QStringLiteral("online: the user number to log in as")},
        {{QStringLiteral("help"), QStringLiteral("h")}, QString(), QStringLiteral("this text")},
    };
    return rows;
}

// Two columns, the right one starting at `indent`; continuation lines of the right one line up.
QString twoColumns(const QString& left, const QString& right, int indent)
{
    QString text = QStringLiteral("  ") + left;
    // With indent 19, "  time" (6 characters) is padded to 19 columns. A left side of 19
    // characters or more gets one space instead, so its right column starts later.
    text = text.size() + 1 > indent ? text + QLatin1Char(' ') : text.leftJustified(indent);
    return text +
           QString(right).replace(QLatin1String("\n"),
                                  QLatin1Char('\n') + QString(indent, QLatin1Char(' '))) +
           QLatin1Char('\n');
}

// Gives the space-separated numbers inside a command's "[exit ...]" tag in the help.
QString exitCodeList(const QList<ExitCode>& codes)
{
    QStringList numbers;
    for (ExitCode code : codes)
        numbers << QString::number(int(code));
    return numbers.join(QLatin1Char(' '));
}

// Only the first line counts, with any CR removed, so a file saved with CR LF endings still gives
// the bare password. error is set only when the file cannot be opened; an empty file gives an
// empty password.
QString readPasswordFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return QString();
    }
    return QString::fromUtf8(file.readAll()).section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char('\r'));
}

} // namespace

// Without a factory, commands get newSocketConnection(); a caller can pass its own factory
// instead.
ClientTool::ClientTool(QTextStream& out, QTextStream& err, ConnectionFactory factory)
    : m_out(out), m_err(err), m_factory(std::move(factory))
{
    if (!m_factory)
        m_factory = [] { return newSocketConnection(); };
}

// Commands are aligned at column 19, options at 26 and exit codes at 5. Each section keeps its
// table's order.
QString ClientTool::helpText()
{
    QString text =
        QStringLiteral("Usage: nvclient [options] COMMAND [ARGUMENT]\n"
                       "\n"
                       "Runs one call on a data exchange server's pooler through the socket server.\n"
                       "\n"
                       "Commands (and the exit codes each can end with):\n");
    for (const ClientCommand& command : clientCommands())
        text += twoColumns(
            command.name + (command.argument.isEmpty() ? QString() : QLatin1Char(' ') + command.argument),
            command.help + QStringLiteral(" [exit ") + exitCodeList(command.exitCodes) + QLatin1Char(']'),
            19);
    text += QStringLiteral("\nOptions:\n");
    for (const OptionRow& option : optionRows()) {
        QStringList names;
        for (const QString& name : option.names)
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        text += twoColumns(names.join(QStringLiteral(", ")) +
                               (option.valueName.isEmpty() ? QString() : QLatin1Char(' ') + option.valueName),
                           option.help, 26);
    }
    // Only entries with details, which are delta and upload, add a section here.
    for (const ClientCommand& command : clientCommands())
        if (!command.details.isEmpty())
            text += QLatin1Char('\n') + command.name + QLatin1Char(' ') + command.argument +
                    QStringLiteral(":\n") + command.details;
    text += QStringLiteral("\nExit codes:\n");
    for (const ExitCodeText& exit : exitCodeTexts())
        text += twoColumns(QString::number(int(exit.code)), exit.text, 5);
    return text;
}

// err is flushed here because the usage paths in run return before run's final flushes.
int ClientTool::usage(const QString& message)
{
    m_err << "nvclient: " << message << "\n"
          << "Try nvclient --help.\n";
    m_err.flush();
    return ExitUsage;
}

int ClientTool::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    // A single-dash word is read as a long option, so "-rows 5" works like "--rows 5", and "-h"
    // matches the one-letter name "h".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRow& row : optionRows())
        parser.addOption(QCommandLineOption(row.names, QString(), row.valueName, row.defaultValue));
    // The program name is put first because the parser skips the first element. parse, unlike
    // process, returns errors as text for usage instead of exiting.
    if (!parser.parse(QStringList{QStringLiteral("nvclient")} + arguments))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        m_out << helpText();
        m_out.flush();
        return ExitOk;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usage(QStringLiteral("no command given"));
    const ClientCommand* command = findClientCommand(positional.first());
    if (!command)
        return usage(QStringLiteral("unknown command \"%1\"").arg(positional.first()));
    // For example, query with no SQL, or time with an extra word, stops here.
    if (positional.size() != (command->argument.isEmpty() ? 1 : 2))
        return usage(command->argument.isEmpty()
                         ? QStringLiteral("%1 takes no argument").arg(command->name)
                         : QStringLiteral("%1 takes one argument, %2").arg(command->name, command->argument));

    // The class called.
    CallTarget target;
    target.clsid = parser.value(QStringLiteral("clsid"));
    target.progid = parser.value(QStringLiteral("progid"));
    // When --server is given, its identity replaces both --clsid and --progid.
    if (parser.isSet(QStringLiteral("server"))) {
        const PoolerIdentity* identity = findPooler(parser.value(QStringLiteral("server")));
        if (!identity)
            return usage(QStringLiteral("--server takes data, pos or mis"));
        target.clsid = identity->clsid;
        target.progid = identity->progId;
    }
    // The default class, set only for online and print, applies when nothing else names one.
    if (target.clsid.isEmpty() && target.progid.isEmpty())
        target.progid = command->defaultProgId;
    if (target.clsid.isEmpty() && target.progid.isEmpty())
        return usage(QStringLiteral("name the pooler: --server, --progid or --clsid"));

    bool numberOk = false;
    // --port wins, then Sys.ini Port, then 899. Values such as "0", "70000" or "abc" are refused.
    const QString portText = parser.isSet(QStringLiteral("port")) ? parser.value(QStringLiteral("port"))
                             : ConnectRec.Port.isEmpty()          ? QStringLiteral("899")
                                                                  : ConnectRec.Port;
    const uint portNumber = portText.toUInt(&numberOk);
    if (!numberOk || portNumber == 0 || portNumber > 65535)
        return usage(QStringLiteral("\"%1\" is not a port number").arg(portText));
    // The range check above keeps this cast from truncating.
    target.port = quint16(portNumber);
    target.host = parser.isSet(QStringLiteral("host")) ? parser.value(QStringLiteral("host"))
                  : !ConnectRec.ClientHost.isEmpty()   ? ConnectRec.ClientHost
                                                       : QStringLiteral("127.0.0.1");

    // The database field "name/password": nvclient adds the password, which never comes from the
    // command line.
    QString dbName;
    if (command->usesDatabase) {
        const QString database =
            parser.isSet(QStringLiteral("db")) ? parser.value(QStringLiteral("db")) : ConnectRec.ScnDataBase;
        // Only an explicit --db is checked for '/'; a ScnDataBase from Sys.ini is used as it
        // stands. The message repeats only the part before the slash.
        if (parser.isSet(QStringLiteral("db")) && database.contains(QLatin1Char('/')))
            return usage(
                QStringLiteral("--db takes the database name only (\"%1\"); nvclient adds the password "
                               "itself, from --password-file, else $%2, else Sys.ini [DataBase] ScnPass")
                    .arg(database.section(QLatin1Char('/'), 0, 0), QLatin1String(PasswordVariable)));
        // ScnPass is the fallback. --password-file comes first, then the environment variable.
        QString password = ConnectRec.ScnPass;
        if (parser.isSet(QStringLiteral("password-file"))) {
            QString error;
            password = readPasswordFile(parser.value(QStringLiteral("password-file")), &error);
            // An empty first line is not an error; the database field then ends in "/".
            if (!error.isEmpty()) {
                m_err << "nvclient: " << error << "\n";
                return ExitBadInput;
            }
        } else if (qEnvironmentVariableIsSet(PasswordVariable)) {
            // A variable that is set but empty still replaces ScnPass, with an empty password.
            password = qEnvironmentVariable(PasswordVariable);
        }
        // For example, --db shop with password pw gives "shop/pw". Commands whose usesDatabase is
        // false get an empty dbName.
        dbName = database + QLatin1Char('/') + password;
    }

    CommandContext context(parser, command->name, positional.value(1), m_out, m_err, target, dbName,
                           m_factory);
    // Both streams are flushed after the command, whatever code it returns.
    const int code = command->run(context);
    m_out.flush();
    m_err.flush();
    return code;
}

} // namespace nv::client
