// The check passes; see CheckCentre.h.
#include "checkserver/CheckCentre.h"

#include "console/ConsoleLog.h"
#include "foundation/core/StartSwitch.h"

namespace nv::checkserver {

using console::logLine;
using console::logOper;

CheckCentre::CheckCentre(Settings settings, std::shared_ptr<PoolerProber> prober,
                         std::shared_ptr<console::ProgramRunner> runner, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_prober(std::move(prober)),
      m_runner(std::move(runner))
{
    Timer1.setInterval(1);
    Timer1.setSingleShot(true);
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

    for (const CheckedPooler& pooler : m_settings.poolers) {
        if (CheckPooler(pooler)) {
            m_restarted.remove(pooler.executable);
            if (m_unreachable.value(pooler.executable)) {
                m_unreachable.remove(pooler.executable);
                logOper(QStringLiteral("%1 answers again through port %2")
                            .arg(pooler.server)
                            .arg(m_settings.port));
            }
            continue;
        }
        if (m_lastProbe.outcome == ProbeResult::RelayDown) {
            if (!m_relayDown)
                logOper(
                    QStringLiteral("the relay on port %1 refuses connections (%2); no server is restarted "
                                   "while it is down")
                        .arg(m_settings.port)
                        .arg(m_lastProbe.error));
            m_relayDown = true;
            if (!m_runner->exists(m_settings.relayExe)) {
                const qint64 pid = m_runner->start(m_settings.relayExe, {});
                logLine(pid < 0 ? QStringLiteral("cannot start %1").arg(m_settings.relayExe)
                                : QStringLiteral("started %1, pid %2").arg(m_settings.relayExe).arg(pid));
            }
            return;
        }
        const QString notReached = QStringLiteral("%1 (%2) not reached through port %3: %4")
                                       .arg(pooler.server, pooler.progid)
                                       .arg(m_settings.port)
                                       .arg(m_lastProbe.error);
        // The first failure is one line, in the operation log as well; later ones only in the log.
        const bool first = !m_unreachable.value(pooler.executable);
        if (!first)
            logLine(notReached);
        const auto restarted = m_restarted.constFind(pooler.executable);
        if (restarted != m_restarted.constEnd() && restarted->elapsed() < m_settings.startGraceMs &&
            m_runner->exists(pooler.executable)) {
            logLine(QStringLiteral("%1 was restarted %2 ms ago and is still starting; left to come up")
                        .arg(pooler.executable)
                        .arg(restarted->elapsed()));
            continue;
        }
        if (first) {
            m_unreachable.insert(pooler.executable, true);
            logOper(notReached + QStringLiteral("; restarting it"));
        }
        m_runner->kill(pooler.executable);
        const qint64 pid = m_runner->start(pooler.executable, {QLatin1Char('/') + StartSwitch()});
        m_restarted[pooler.executable].start();
        logLine(pid < 0 ? QStringLiteral("cannot start %1").arg(pooler.executable)
                        : QStringLiteral("restarted %1, pid %2").arg(pooler.executable).arg(pid));
    }
    if (m_relayDown) {
        m_relayDown = false;
        logOper(QStringLiteral("the relay on port %1 accepts connections again").arg(m_settings.port));
    }
}

bool CheckCentre::CheckPooler(const CheckedPooler& pooler)
{
    m_lastProbe = m_prober->probe(pooler, m_settings.host, m_settings.port);
    return m_lastProbe.outcome == ProbeResult::Reached;
}

} // namespace nv::checkserver
