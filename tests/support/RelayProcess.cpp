// NvSocket as a process for tests; see RelayProcess.h.
#include "tests/support/RelayProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace nv::test {

RelayProcess::~RelayProcess()
{
    stop();
}

quint16 RelayProcess::start(const QString& program, const QStringList& options, const QString& appDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!appDir.isEmpty())
        env.insert(QStringLiteral("NVSOFT_APPDIR"), QDir(appDir).absolutePath());
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                         QStringLiteral("--address"), QStringLiteral("127.0.0.1")} +
                                 options);
    if (!m_process.waitForStarted(5000)) {
        ADD_FAILURE() << "NvSocket did not start: " << program.toStdString();
        return 0;
    }
    const QRegularExpression listening(QStringLiteral("127\\.0\\.0\\.1:(\\d+)"));
    QElapsedTimer timer;
    timer.start();
    while (m_port == 0 && timer.elapsed() < 10000 && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        m_output += QString::fromLocal8Bit(m_process.readAll());
        if (const auto match = listening.match(m_output); match.hasMatch())
            m_port = quint16(match.captured(1).toUInt());
    }
    if (m_port == 0)
        ADD_FAILURE() << "NvSocket did not say where it listens: " << output().toStdString();
    return m_port;
}

void RelayProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString RelayProcess::output()
{
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return m_output;
}

} // namespace nv::test
