// Raw jobs through lp; see LpSpooler.h.
#include "transserver/LpSpooler.h"

#include "transserver/PrintError.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace nv::trans {

// For queue "Kitchen" this gives "-d", "Kitchen", "-o", "raw". For an empty queue it gives just
// "-o", "raw", which is the default printer. Each argument is passed on its own, never through a
// shell.
QStringList spoolerArguments(const QString& queue)
{
    QStringList arguments;
    if (!queue.isEmpty())
        arguments << QStringLiteral("-d") << queue;
    arguments << QStringLiteral("-o") << QStringLiteral("raw");
    return arguments;
}

LpSpooler::LpSpooler(QString program) : m_program(std::move(program)) {}

void LpSpooler::submit(const QStringList& arguments, const QByteArray& bytes, int timeoutMs)
{
    QProcess process;
    process.setProgram(m_program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // This text is used only in error messages.
    const QString command = m_program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    // One deadline covers both starting and finishing: time spent starting is taken from the time
    // left to finish.
    QDeadlineTimer deadline(timeoutMs);
    process.start();
    if (!process.waitForStarted(static_cast<int>(deadline.remainingTime()))) {
        // FailedToStart means the program could not be run at all. Any other start failure is
        // treated as running out of time, so the process is killed and reaped for up to 1 s.
        if (process.error() == QProcess::FailedToStart)
            throw PrintError(QStringLiteral("%1 cannot be run (%2); install cups-client")
                                 .arg(command, process.errorString()));
        process.kill();
        process.waitForFinished(1000);
        throw PrintError(QStringLiteral("%1 did not start within %2 ms").arg(command).arg(timeoutMs));
    }
    process.write(bytes);
    // Closing standard input marks the end of the job's bytes for the program.
    process.closeWriteChannel();
    if (!process.waitForFinished(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())))) {
        process.kill();
        process.waitForFinished(1000);
        throw PrintError(
            QStringLiteral("%1 did not finish within %2 ms; stopped").arg(command).arg(timeoutMs));
    }
    // A crash or a non-zero exit fails. The trimmed standard error is added to the message only
    // when it is not empty.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        throw PrintError(QStringLiteral("%1 failed (exit code %2)%3")
                             .arg(command)
                             .arg(process.exitCode())
                             .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said));
    }
}

} // namespace nv::trans
