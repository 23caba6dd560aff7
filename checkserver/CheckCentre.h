// The service check centre's watch over the three data exchange servers: a check pass every
// interval (120 s), the first one interval after the start, each probing the servers in table order
// and restarting, by kill and start with the start switch, every server that does not answer. The
// timer is off during a pass, so passes never overlap and the next one comes an interval after this
// one ends. The relay is probed where it listens: [NvSocket] Address of "Sys.ini", or 127.0.0.1 when
// the relay listens on every address.
//
// Only a server that does not answer is killed. A probe the relay turns away (NvSocket closes new
// connections past its caps: MaxNewPerAddress young connections of one address, MaxConnections) is
// put to the server itself at its registered endpoint (RelayProber); a server that answers there is
// left alone, and a relay that turns the probes away is said once, in the operation log, until the
// probes get through again.
//
// When the relay refuses connections altogether the servers are not to blame: the pass kills nothing
// and starts the relay when no relay of this programs' folder runs (a same-named process of another
// folder or user is named in the log, and does not count). Every such pass is a line of the program's
// log; the operation log hears of it at the first pass and then once every RelayDownReportMs.
//
// A server that started less than Settings::startGraceMs ago and runs is left to come up, whoever
// started it: the check centre itself in an earlier pass, or the console (its daily restart, a
// button, a control command) a moment before this pass. The program gives a minute.
// Every restart is an operation-log entry naming the server, the error, the pid killed and the pid
// started; the operation log also hears when a server answers again.
//
// A server or relay the operator stopped by hand in the console (console/StoppedByHand: a file in the
// programs' folder) is neither probed nor killed nor started until the operator starts it again; the
// log says so once when the stop is first seen and once when it ends.
#pragma once

#include "checkserver/CheckedPoolers.h"
#include "checkserver/PoolerProber.h"
#include "console/Clock.h"
#include "console/ProgramRunner.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <memory>

namespace nv::checkserver {

class CheckCentre : public QObject
{
    Q_OBJECT
public:
    // How often a relay that stays down is written to the operation log again.
    static constexpr qint64 RelayDownReportMs = 10 * 60 * 1000;

    struct Settings
    {
        QString host = QStringLiteral("127.0.0.1"); // where the relay is probed
        quint16 port = 899;                         // the relay's port ([NvSocket] Port of "Sys.ini")
        int intervalMs = 120000;                    // between passes
        // How long a server that runs may take, after its start, to answer before it counts as dead
        // (0: none, every pass judges it).
        int startGraceMs = 0;
        QString relayExe = QStringLiteral("NvSocket.exe");
        QList<CheckedPooler> poolers = CheckedPoolers();
    };

    // The program's settings: the relay's port and address from "Sys.ini" [NvSocket] (a bad port
    // throws SettingsError, PortSetting.h), the programs' names with `suffix`, a grace of a minute.
    static Settings loadSettings(const QString& suffix);
    // Where to probe a relay that listens on `address`: 127.0.0.1 for an empty or any-address.
    static QString probeHost(const QString& address);

    CheckCentre(Settings settings, std::shared_ptr<PoolerProber> prober,
                std::shared_ptr<console::ProgramRunner> runner,
                std::shared_ptr<console::Clock> clock = console::Clock::system(), QObject* parent = nullptr);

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
    // "through 127.0.0.1 port 899"
    QString where() const;
    void relayRefuses();
    void restart(const CheckedPooler& pooler, const QString& notReached);
    // A line saying why a server that does not answer is left to come up, or empty when it is not.
    QString stillStarting(const CheckedPooler& pooler);
    qint64 msSince(const QDateTime& then) const;

    Settings m_settings;
    std::shared_ptr<PoolerProber> m_prober;
    std::shared_ptr<console::ProgramRunner> m_runner;
    std::shared_ptr<console::Clock> m_clock;
    ProbeResult m_lastProbe;
    QHash<QString, bool> m_unreachable;    // by executable: found unreachable and not answered since
    QHash<QString, QDateTime> m_restarted; // by executable: when a pass last started it
    bool m_relayDown = false;
    QDateTime m_relayDownReported;
    int m_relayDownPasses = 0; // since the last operation-log entry about it
    bool m_turnedAway = false;
    QSet<QString> m_leftStopped; // executables found stopped by hand and left alone
    // True, with a line the first time, when the operator stopped `exeName` by hand in the console.
    bool stoppedByHand(const QString& exeName);
};

} // namespace nv::checkserver
