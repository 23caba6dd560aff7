// The context of a running command; see CommandContext.h.
#include "client/CommandContext.h"

#include <QFile>

namespace nv::client {

// Each helper writes one message to err, or the verdict to out, and returns the matching exit
// code, so a command can end with "return c.fail(...)". connection() asks the factory for one
// SocketConnection and connects it on the first call, then hands the same object to later calls,
// so passwordRefused's second query reuses it.
CommandContext::CommandContext(const QCommandLineParser& options, QString commandName, QString argument,
                               QTextStream& out, QTextStream& err, CallTarget target, QString dbName,
                               ConnectionFactory factory)
    : m_options(options), m_commandName(std::move(commandName)), m_argument(std::move(argument)), m_out(out),
      m_err(err), m_target(std::move(target)), m_dbName(std::move(dbName)), m_factory(std::move(factory))
{
}

SocketConnection* CommandContext::connection()
{
    // A failed connect is never stored, so the next call asks the factory again and retries.
    if (m_connection)
        return m_connection.get();
    std::unique_ptr<SocketConnection> connection = m_factory();
    try {
        connection->connect(m_target.host, m_target.port, m_target.clsid, m_target.progid);
    } catch (const std::exception& e) {
        // The target is named by its progid when set, otherwise by its clsid.
        m_err << "nvclient: cannot reach " << (m_target.progid.isEmpty() ? m_target.clsid : m_target.progid)
              << " at " << m_target.host << ":" << m_target.port << ": " << QString::fromUtf8(e.what())
              << "\n";
        return nullptr;
    }
    m_connection = std::move(connection);
    return m_connection.get();
}

bool CommandContext::readFile(const QString& path, QByteArray* bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_err << "nvclient: " << path << ": " << file.errorString() << "\n";
        return false;
    }
    *bytes = file.readAll();
    return true;
}

int CommandContext::usage(const QString& message)
{
    m_err << "nvclient: " << message << "\n"
          << "Try nvclient --help.\n";
    return ExitUsage;
}

int CommandContext::fail(ExitCode code, const QString& message)
{
    m_err << "nvclient: " << message << "\n";
    return code;
}

int CommandContext::verdict(const QVariant& answer)
{
    // Any answer that toBool reads as false, such as a null variant, counts as False.
    const bool ok = answer.toBool();
    m_out << (ok ? "True" : "False") << "\n";
    return ok ? ExitOk : ExitRefused;
}

// This names the nvclient command, such as "query failed on the server: ...", and not the server
// method.
int CommandContext::callFailed(const std::exception& e)
{
    return fail(
        ExitCallFailed,
        QStringLiteral("%1 failed on the server: %2").arg(m_commandName, QString::fromUtf8(e.what())));
}

} // namespace nv::client
