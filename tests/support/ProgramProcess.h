// A program of this tree started for a test: in a programs' folder (its working folder and
// NVSOFT_APPDIR), on the offscreen platform, and stopped with SIGTERM (killed when it does not end)
// when the object goes, so a failing test leaves no process behind.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace nv::test {

class ProgramProcess
{
public:
    ProgramProcess() = default;
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Starts `program` with `arguments`; with `appDir` given, in that folder and with NVSOFT_APPDIR set
    // to it. False, with a test failure naming the program, when it did not start within 5 s.
    bool start(const QString& program, const QStringList& arguments = {}, const QString& appDir = {});
    void stop();

    // The first line the program prints on stdout, waited for up to `ms` (empty when none came).
    QString readLine(int ms = 10000);

    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

// Calls `condition` every 20 ms until it holds or `ms` have passed; whether it held. For what a
// program does a moment after it starts (a loaded machine may be slow to get there).
bool WaitUntil(const std::function<bool()>& condition, int ms = 10000);

} // namespace nv::test
