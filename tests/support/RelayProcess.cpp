// NvSocket as a process for tests; see RelayProcess.h.
#include "tests/support/RelayProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace nv::test {

RelayProcess::~RelayProcess()
{
    // Stopping here leaves no relay process running after the object goes.
    stop();
}

quint16 RelayProcess::start(const QString& program, const QStringList& options, const QString& appDir)
{
    QProcess& process = m_program.process();
    // Merging the channels lets the listening line be found whether it is printed on stdout or
    // stderr.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // "--port 0" lets the system choose a port; the test's options are added after these.
    if (!m_program.start(program,
                         QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                     QStringLiteral("--address"), QStringLiteral("127.0.0.1")} +
                             options,
                         appDir))
        return 0;
    const QRegularExpression listening(QStringLiteral("127\\.0\\.0\\.1:(\\d+)"));
    QElapsedTimer timer;
    timer.start();
    // Output is gathered into m_output, so a line split across reads still matches and output()
    // keeps it. The loop ends on a match, after 10 s, or when the process exits.
    while (m_port == 0 && timer.elapsed() < 10000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        m_output += QString::fromLocal8Bit(process.readAll());
        if (const auto match = listening.match(m_output); match.hasMatch())
            m_port = quint16(match.captured(1).toUInt());
    }
    if (m_port == 0)
        ADD_FAILURE() << "NvSocket did not say where it listens: " << output().toStdString();
    return m_port;
}

void RelayProcess::stop()
{
    m_program.stop();
}

QString RelayProcess::output()
{
    // Adds whatever was written since the last read, so every call returns the full history.
    m_output += QString::fromLocal8Bit(m_program.process().readAll());
    return m_output;
}

} // namespace nv::test
