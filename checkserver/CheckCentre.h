// The service check centre's watch over the three data exchange servers: a check pass every
// interval (120 s), the first one interval after the start, each probing the servers in table order
// and restarting, by kill and start with the start switch, every server whose pooler cannot be
// reached. The timer is off during a pass, so passes never overlap and the next one comes an
// interval after this one ends.
//
// When the relay itself refuses connections the servers are not to blame: the pass kills nothing,
// says so once, and starts the relay when no copy of it runs; the next pass probes the servers again.
// A server restarted by a pass that still runs is left to come up for a grace time (kStartGraceMs)
// before it can be killed again, so a short interval never kills a server that is still starting.
// Each failed probe and restart is a stderr line naming the server, the port and the error; the
// operation log gets an entry when a server is first found unreachable and when it answers again.
#pragma once

#include "checkserver/CheckedPoolers.h"
#include "checkserver/PoolerProber.h"
#include "console/ProgramRunner.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <memory>

namespace nv::checkserver {

class CheckCentre : public QObject
{
    Q_OBJECT
public:
    // How long a restarted server that runs may take to answer before it counts as dead again.
    static constexpr int kStartGraceMs = 15000;

    struct Settings
    {
        QString host = QStringLiteral("127.0.0.1");
        quint16 port = 899;      // the relay's port ([NvSocket] Port of "Sys.ini")
        int intervalMs = 120000; // between passes
        QString relayExe = QStringLiteral("NvSocket.exe");
        QList<CheckedPooler> poolers = CheckedPoolers();
    };

    CheckCentre(Settings settings, std::shared_ptr<PoolerProber> prober,
                std::shared_ptr<console::ProgramRunner> runner, QObject* parent = nullptr);

    // Arms the one-shot start: Timer1 fires 1 ms after the event loop runs and enables TimerCheck.
    void start();
    void Timer1Timer();
    // One check pass.
    void TimerCheckTimer();
    // One probe; true when the pooler was reached.
    bool CheckPooler(const CheckedPooler& pooler);

    QTimer Timer1;
    QTimer TimerCheck;

Q_SIGNALS:
    // After every pass (tests and the benchmark wait on it).
    void passFinished();

private:
    Settings m_settings;
    std::shared_ptr<PoolerProber> m_prober;
    std::shared_ptr<console::ProgramRunner> m_runner;
    ProbeResult m_lastProbe;
    QHash<QString, bool> m_unreachable;        // by executable: found unreachable and not answered since
    QHash<QString, QElapsedTimer> m_restarted; // by executable: when a pass last started it
    bool m_relayDown = false;
};

} // namespace nv::checkserver
