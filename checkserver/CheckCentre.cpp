// The check passes; see CheckCentre.h.
#include "checkserver/CheckCentre.h"

#include "console/ConsoleLog.h"
#include "console/ManagedPrograms.h"
#include "console/StoppedByHand.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/IniFile.h"
#include "foundation/core/PortSetting.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/core/StartSwitch.h"

#include <QHostAddress>

#include <limits>

namespace nv::checkserver {

using console::logLine;
using console::logOper;

namespace {

// How long the program leaves a server that has just started to come up.
constexpr int kProgramStartGraceMs = 60000;

} // namespace

CheckCentre::Settings CheckCentre::loadSettings(const QString& suffix)
{
    Settings settings;
    const QString sysIni = appFile(QStringLiteral("Sys.ini"));
    const QString section = QStringLiteral("NvSocket");
    // The relay's own keys: the port and the address it listens on. A port the relay would refuse is
    // refused here too, rather than probing 899 while no relay can start.
    settings.port =
        readPortSetting(IniFile(settingsFilePath(sysIni)), section, QStringLiteral("Port"), settings.port);
    // probeHost turns an empty or any-address listen setting into a concrete address on this
    // machine, so the probe has somewhere to connect.
    settings.host = probeHost(ReadIniString(sysIni, section, QStringLiteral("Address"), QString()));
    // The grace is fixed at a minute here and is not read from Sys.ini; the Settings default of 0
    // would judge a server on every pass.
    settings.startGraceMs = kProgramStartGraceMs;
    // The relay's name carries the same suffix as the poolers, so a suffixed installation watches
    // its own copies.
    settings.relayExe = console::ManagedPrograms::withSuffix(suffix).socket;
    settings.poolers = CheckedPoolers(suffix);
    return settings;
}

QString CheckCentre::probeHost(const QString& address)
{
    const QString trimmed = address.trimmed();
    const QHostAddress parsed(trimmed);
    if (trimmed.isEmpty() || parsed == QHostAddress(QHostAddress::AnyIPv4) ||
        parsed == QHostAddress(QHostAddress::AnyIPv6) || parsed == QHostAddress(QHostAddress::Any))
        return QStringLiteral("127.0.0.1");
    return trimmed;
}

CheckCentre::CheckCentre(Settings settings, std::shared_ptr<PoolerProber> prober,
                         std::shared_ptr<console::ProgramRunner> runner,
                         std::shared_ptr<console::Clock> clock, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_prober(std::move(prober)),
      m_runner(std::move(runner)), m_clock(std::move(clock))
{
    // The 1 ms single shot only arms TimerCheck, so the first pass comes one full interval after
    // the loop starts, not at once.
    Timer1.setInterval(1);
    Timer1.setSingleShot(true);
    // TimerCheck repeats, but each pass stops it first and Rearm restarts it, so the interval is
    // counted from the end of a pass.
    TimerCheck.setInterval(m_settings.intervalMs);
    connect(&Timer1, &QTimer::timeout, this, &CheckCentre::Timer1Timer);
    connect(&TimerCheck, &QTimer::timeout, this, &CheckCentre::TimerCheckTimer);
}

void CheckCentre::start()
{
    Timer1.start();
}

void CheckCentre::Timer1Timer()
{
    Timer1.stop();
    TimerCheck.start();
}

void CheckCentre::TimerCheckTimer()
{
    // Rearm's destructor runs on every exit: the early return on a refusing relay and any
    // exception thrown by the prober or runner. The timer is always rearmed and passFinished is
    // always emitted.
    TimerCheck.stop();
    // However the pass ends, the next one comes an interval after it.
    struct Rearm
    {
        CheckCentre& centre;
        ~Rearm()
        {
            centre.TimerCheck.start();
            Q_EMIT centre.passFinished();
        }
    } rearm{*this};

    // Only the first turned-away error of the pass is kept for the log line.
    QString turnedAway;
    for (const CheckedPooler& pooler : m_settings.poolers) {
        // A server stopped by hand is neither probed nor counted in any of the outcomes below.
        if (stoppedByHand(pooler.executable))
            continue;
        if (CheckPooler(pooler)) {
            // Dropping the restart time means a later failure of this server is no longer excused
            // as a recent restart.
            m_restarted.remove(pooler.executable);
            if (m_unreachable.value(pooler.executable)) {
                m_unreachable.remove(pooler.executable);
                logOper(QStringLiteral("%1 answers again %2").arg(pooler.server, where()));
            }
            continue;
        }
        // One refusing relay ends the pass: the remaining servers go unprobed, and m_relayDown
        // stays set because the recovery check below is not reached.
        if (m_lastProbe.outcome == ProbeResult::RelayDown) {
            relayRefuses();
            return;
        }
        // A turned-away server answered at its own endpoint, so it is alive and is not restarted.
        if (m_lastProbe.outcome == ProbeResult::TurnedAway) {
            if (turnedAway.isEmpty())
                turnedAway = m_lastProbe.error;
            continue;
        }
        const QString notReached = QStringLiteral("%1 (%2) not reached %3: %4")
                                       .arg(pooler.server, pooler.progid, where(), m_lastProbe.error);
        // The grace check comes before any kill, so a server that is coming up is not killed
        // mid-start.
        const QString starting = stillStarting(pooler);
        if (!starting.isEmpty()) {
            logLine(notReached);
            logLine(starting);
            continue;
        }
        restart(pooler, notReached);
    }
    // A pass that gets here met no refusing relay, so an earlier outage is declared over.
    if (m_relayDown) {
        m_relayDown = false;
        m_relayDownPasses = 0;
        logOper(QStringLiteral("the relay %1 accepts connections again").arg(where()));
    }
    // The operation-log line appears only on a change: when a pass first meets turned-away probes,
    // and when a pass meets none again.
    if (!turnedAway.isEmpty() && !m_turnedAway)
        logOper(
            QStringLiteral("the relay %1 turns the probes away (%2): it is busy past its connection caps; "
                           "the servers it turns away answer at their own endpoints and are left alone")
                .arg(where(), turnedAway));
    else if (turnedAway.isEmpty() && m_turnedAway)
        logOper(QStringLiteral("the probes get through the relay %1 again").arg(where()));
    m_turnedAway = !turnedAway.isEmpty();
}

bool CheckCentre::CheckPooler(const CheckedPooler& pooler)
{
    // The whole result is kept so that the caller can read the outcome and the error text after
    // the call.
    m_lastProbe = m_prober->probe(pooler, m_settings.host, m_settings.port);
    return m_lastProbe.outcome == ProbeResult::Reached;
}

QString CheckCentre::where() const
{
    return QStringLiteral("through %1 port %2").arg(m_settings.host).arg(m_settings.port);
}

void CheckCentre::relayRefuses()
{
    ++m_relayDownPasses;
    const QString text = QStringLiteral("the relay %1 refuses connections (%2); no server is restarted while "
                                        "it is down")
                             .arg(where(), m_lastProbe.error);
    const QDateTime now = m_clock->now();
    // Worked example with passes about 2 minutes apart: the first refusal logs and resets the
    // counter; the passes near 2, 4, 6 and 8 minutes only write the program log; the pass near 10
    // minutes reaches RelayDownReportMs and logs "5 passes". A clock set back also reports at
    // once, through msSince.
    if (!m_relayDown || msSince(m_relayDownReported) >= RelayDownReportMs) {
        logOper(m_relayDown
                    ? QStringLiteral("%1 (%2 passes since it was last said)").arg(text).arg(m_relayDownPasses)
                    : text);
        m_relayDownReported = now;
        m_relayDownPasses = 0;
    } else {
        logLine(text);
    }
    m_relayDown = true;

    // A relay stopped by hand is still reported as down, but it is never started.
    if (stoppedByHand(m_settings.relayExe))
        return;
    // Only a relay of this programs' folder serves these servers; a same-named process elsewhere
    // (another installation, another user) is named, and the folder's own relay started all the same.
    QStringList others;
    for (const console::RunningCopy& copy : m_runner->processes(m_settings.relayExe)) {
        // One copy in this folder is enough to start nothing; copies elsewhere are only collected
        // for the log.
        if (copy.inOurFolder)
            return; // it runs and may be starting; the next pass probes it again
        others << QStringLiteral("pid %1 (%2)").arg(copy.pid).arg(copy.executable);
    }
    // The relay is started with no arguments, unlike the servers, which get the start switch.
    const qint64 pid = m_runner->start(m_settings.relayExe, {});
    const QString besides = others.isEmpty()
                                ? QString()
                                : QStringLiteral("; the %1 running (%2) is not this folder's relay")
                                      .arg(m_settings.relayExe, others.join(QStringLiteral(", ")));
    // A negative pid from the runner is logged as a failed start.
    logOper(pid < 0 ? QStringLiteral("cannot start %1%2").arg(m_settings.relayExe, besides)
                    : QStringLiteral("started %1, pid %2%3").arg(m_settings.relayExe).arg(pid).arg(besides));
}

QString CheckCentre::stillStarting(const CheckedPooler& pooler)
{
    // A grace of 0 or less turns off both excuses, so every pass judges the server.
    if (m_settings.startGraceMs <= 0)
        return {};
    const auto restarted = m_restarted.constFind(pooler.executable);
    if (restarted != m_restarted.constEnd()) {
        // Through msSince, a clock set back gives the maximum value here, which counts as past the
        // grace.
        const qint64 ago = msSince(*restarted);
        if (ago < m_settings.startGraceMs && m_runner->exists(pooler.executable))
            return QStringLiteral("%1 was restarted %2 ms ago and is still starting; left to come up")
                .arg(pooler.executable)
                .arg(ago);
    }
    // Started by someone else (the console's daily restart, a button, a control command) a moment ago.
    for (const console::RunningCopy& copy : m_runner->processes(pooler.executable))
        if (copy.inOurFolder && copy.ageMs >= 0 && copy.ageMs < m_settings.startGraceMs)
            return QStringLiteral("%1 (pid %2) started %3 ms ago and is still starting; left to come up")
                .arg(pooler.executable)
                .arg(copy.pid)
                .arg(copy.ageMs);
    // Neither this centre's restart nor a young copy in this folder excuses the server, so the
    // caller restarts it.
    return {};
}

void CheckCentre::restart(const CheckedPooler& pooler, const QString& notReached)
{
    // The mark makes the server's next answer produce the "answers again" entry.
    m_unreachable.insert(pooler.executable, true);
    // The pids are read before the kill; only the first one is named in the log.
    const QList<qint64> before = m_runner->copies(pooler.executable);
    m_runner->kill(pooler.executable);
    const QString killed = before.isEmpty() ? QStringLiteral("no copy ran")
                                            : QStringLiteral("killed pid %1").arg(before.first());
    const qint64 pid = m_runner->start(pooler.executable, {QLatin1Char('/') + StartSwitch()});
    // The time is recorded even when the start failed; stillStarting then excuses the server only
    // while the runner reports that it exists.
    m_restarted[pooler.executable] = m_clock->now();
    logOper(pid < 0
                ? QStringLiteral("%1; restarting it: %2, cannot start %3")
                      .arg(notReached, killed, pooler.executable)
                : QStringLiteral("%1; restarting it: %2, started pid %3").arg(notReached, killed).arg(pid));
}

bool CheckCentre::stoppedByHand(const QString& exeName)
{
    // The marker is gone: the server leaves the set and is logged as checked again, once.
    if (!console::StoppedByHand::isMarked(exeName)) {
        if (m_leftStopped.remove(exeName))
            logLine(QStringLiteral("%1 is no longer stopped by hand; it is checked again").arg(exeName));
        return false;
    }
    // The set keeps the operation-log line to once for each stop by hand.
    if (!m_leftStopped.contains(exeName)) {
        m_leftStopped.insert(exeName);
        logOper(QStringLiteral("%1 was stopped by hand in the console (%2); it is not checked nor started "
                               "until it is started there")
                    .arg(exeName, console::StoppedByHand::markerPath(exeName)));
    }
    return true;
}

qint64 CheckCentre::msSince(const QDateTime& then) const
{
    // A clock set back counts as long ago, never as a wait that grows.
    const qint64 ms = then.msecsTo(m_clock->now());
    // Worked example: then is 10:00 and the clock now reads 9:59, so msecsTo gives -60000, which
    // becomes the maximum and counts as long ago.
    return ms < 0 ? std::numeric_limits<qint64>::max() : ms;
}

} // namespace nv::checkserver
