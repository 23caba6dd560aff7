// NvSocket started as a real process for a test: on 127.0.0.1, on a port the system picks (read from
// the line it prints when it listens), with extra options as the test needs; stopped with SIGTERM
// (and killed if it does not end) when the object goes.
#pragma once

#include "tests/support/ProgramProcess.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace nv::test {

class RelayProcess
{
public:
    RelayProcess() = default;
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    // Starts `program` (NvSocket or a copy of it) with `--port 0 --address 127.0.0.1` and `options`,
    // with NVSOFT_APPDIR set to `appDir` when given. Returns the port, or 0 (with a test failure
    // naming what the relay printed) when it did not say where it listens within 10 s.
    quint16 start(const QString& program, const QStringList& options = {}, const QString& appDir = {});
    void stop();

    quint16 port() const { return m_port; }
    // What the relay wrote so far (both channels; its log lines go to stderr).
    QString output();
    QProcess& process() { return m_program.process(); }

private:
    ProgramProcess m_program;
    QString m_output;
    quint16 m_port = 0;
};

} // namespace nv::test
