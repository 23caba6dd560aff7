// What a running nvclient command works with: the parsed options, its argument, the output streams,
// the database field, and the connection to the server's class, made on first use so a command that
// fails on its input first costs no connection. The helpers print the messages every command shares
// and return the exit code that goes with them.
#pragma once

#include "client/ExitCode.h"
#include "foundation/data/SocketConnection.h"

#include <QCommandLineParser>
#include <QTextStream>
#include <QVariant>

#include <functional>
#include <memory>

namespace nv::client {

// Where the command's calls go: the socket server and the class to create there.
struct CallTarget
{
    QString host;
    quint16 port = 0;
    QString clsid;
    QString progid;
};

class CommandContext
{
public:
    using ConnectionFactory = std::function<std::unique_ptr<SocketConnection>()>;

    CommandContext(const QCommandLineParser& options, QString commandName, QString argument, QTextStream& out,
                   QTextStream& err, CallTarget target, QString dbName, ConnectionFactory factory);

    const QString& commandName() const { return m_commandName; }
    const QString& argument() const { return m_argument; }
    bool isSet(const QString& option) const { return m_options.isSet(option); }
    QString value(const QString& option) const { return m_options.value(option); }
    // "name/password" for the server's data operations.
    const QString& dbName() const { return m_dbName; }
    // Where the calls go (for a command that needs more of a call than its result).
    const CallTarget& target() const { return m_target; }
    QTextStream& out() { return m_out; }
    QTextStream& err() { return m_err; }

    // The connected server class; null after printing why it could not be reached (exit
    // ExitNoConnection).
    SocketConnection* connection();

    // Reads a whole input file; false after printing why (exit ExitBadInput).
    bool readFile(const QString& path, QByteArray* bytes);

    // "nvclient: <message>" and a pointer to --help; ExitUsage.
    int usage(const QString& message);
    // "nvclient: <message>"; returns `code`.
    int fail(ExitCode code, const QString& message);
    // True or False as the server answered; ExitOk or ExitRefused.
    int verdict(const QVariant& answer);
    // A call that failed on the server, with its message; ExitCallFailed.
    int callFailed(const std::exception& e);

private:
    const QCommandLineParser& m_options;
    QString m_commandName;
    QString m_argument;
    QTextStream& m_out;
    QTextStream& m_err;
    CallTarget m_target;
    QString m_dbName;
    ConnectionFactory m_factory;
    std::unique_ptr<SocketConnection> m_connection;
};

} // namespace nv::client
