// The real NvsoftTransSrv and NvSocket, started from a temporary programs' folder: the server with
// the given callback time limit, the relay on a port the system picks. Shared by the end-to-end tests
// and the benchmark.
#pragma once

#include "comserver/IniRegistryStore.h"
#include "transserver/TransIdentity.h"

#include "tests/support/TempAppDir.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <memory>
#include <stdexcept>

namespace nv::test {

// Starts the two programs in order: the server first, because the relay is started only once the
// server's endpoint is known. Every failure along the way throws, and processes already started
// are stopped by the destructor of the members.
class TransServerProcess
{
public:
    explicit TransServerProcess(int callbackTimeoutMs, const QByteArray& extraIni = {})
    {
        // Written before the server starts so that it reads this limit; extraIni goes after the
        // CallbackTimeout line, so 3000 gives "CallbackTimeout=3000\r\n" followed by the extra
        // lines.
        m_dir.writeFile("Sys.ini", "[TransSrv]\r\nCallbackTimeout=" + QByteArray::number(callbackTimeoutMs) +
                                       "\r\n" + extraIni);
        m_dir.writeFile("Log/Oper_Log.txt", ""); // the operation log is on while it exists
        m_dir.copyProgram("NvsoftTransSrv");
        m_dir.copyProgram("NvSocket");
        start("NvsoftTransSrv", {});
        nv::com::IniRegistryStore registry(m_dir.file("Registry.ini"));
        const QString key = "CLSID\\" + nv::trans::kClsid;
        // The server writes its endpoint into Registry.ini once it serves; this polls 200 times at
        // 25 ms, about 5 seconds in all.
        for (int i = 0; i < 200 && registry.value(key, "Endpoint").isEmpty(); ++i)
            QThread::msleep(25);
        const QString endpoint = registry.value(key, "Endpoint");
        if (endpoint.isEmpty())
            throw std::runtime_error("NvsoftTransSrv is not serving: " +
                                     m_dir.readFile("NvsoftTransSrv.log").toStdString());
        m_direct = static_cast<std::uint16_t>(endpoint.section(':', 1).toUInt());
        // Port 0 lets the system pick a free port; the relay prints the port it chose on its
        // standard output.
        QProcess* relay = start("NvSocket", {"--port", "0", "--address", "127.0.0.1"});
        const QRegularExpression listening(":(\\d+)");
        for (int i = 0; i < 100 && m_relay == 0; ++i) {
            relay->waitForReadyRead(100);
            // peek leaves the output unread, so each pass matches the first ":digits" among up to
            // 4096 bytes from the start of the output.
            const auto match = listening.match(QString::fromLocal8Bit(relay->peek(4096)));
            if (match.hasMatch())
                m_relay = static_cast<std::uint16_t>(match.captured(1).toUInt());
        }
        if (m_relay == 0)
            throw std::runtime_error("NvSocket did not say where it listens");
    }
    ~TransServerProcess()
    {
        // The processes are stopped in the order they started, so the server goes first; each gets
        // 3 seconds to end before it is killed.
        for (auto& p : m_processes) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }

    std::uint16_t relayPort() const { return m_relay; }
    std::uint16_t directPort() const { return m_direct; }
    const TempAppDir& dir() const { return m_dir; }
    // front() is the server because it is always started first.
    QProcess& server() { return *m_processes.front(); }

private:
    QProcess* start(const QString& program, const QStringList& args)
    {
        auto p = std::make_unique<QProcess>();
        p->setWorkingDirectory(m_dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NVSOFT_APPDIR", QDir(m_dir.path()).absolutePath());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        // Nobody reads the programs' log lines while they run: a full pipe would stall them.
        p->setStandardErrorFile(m_dir.file(program + ".log"));
        p->start(m_dir.file(program), args);
        if (!p->waitForStarted(5000))
            throw std::runtime_error(program.toStdString() + " did not start");
        // A process is kept only once it has started; one that fails to start is freed when the
        // exception leaves.
        m_processes.push_back(std::move(p));
        return m_processes.back().get();
    }

    TempAppDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::uint16_t m_direct = 0;
    std::uint16_t m_relay = 0;
};

} // namespace nv::test
