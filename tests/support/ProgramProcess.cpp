// Programs started for tests; see ProgramProcess.h.
#include "tests/support/ProgramProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace nv::test {

ProgramProcess::~ProgramProcess()
{
    // Stops the process here so that no process outlives the object.
    stop();
}

bool ProgramProcess::start(const QString& program, const QStringList& arguments, const QString& appDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set to offscreen so the program needs no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!appDir.isEmpty()) {
        env.insert(QStringLiteral("NVSOFT_APPDIR"), QDir(appDir).absolutePath());
        // The working directory is `appDir` as given, while NVSOFT_APPDIR gets its absolute path.
        m_process.setWorkingDirectory(appDir);
    }
    m_process.setProcessEnvironment(env);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(5000)) {
        ADD_FAILURE() << "cannot start " << program.toStdString() << ": "
                      << m_process.errorString().toStdString();
        return false;
    }
    return true;
}

void ProgramProcess::stop()
{
    // Returning early makes stop harmless to call again, as the destructor does after an explicit
    // stop.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks the program to end, waits up to 5 s, then kills it and waits up to 5 s more.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ProgramProcess::readLine(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Waits in 100 ms steps and stops early when the program exits. readLine then returns whatever
    // is buffered, which can be part of a line or empty.
    while (!m_process.canReadLine() && timer.elapsed() < ms && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(100);
    return QString::fromLocal8Bit(m_process.readLine()).trimmed();
}

bool WaitUntil(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before the time, so a condition that holds at once returns true
    // with no sleep. The wait can run past `ms` by one 20 ms sleep.
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace nv::test
