// What the console does, without its window: the start-up sequence and its delayed step, the start,
// stop and status of the managed programs with the automatic restart, the daily restart, the timed
// shutdown, the stop of everything at the end, and the commands of the control port. The console
// window (console/ui/TSocketForm) shows this state and calls these operations; the operations keep
// the names of the window's handlers they stand for.
//
// Everything runs on the main thread. Starts wait a second (the Clock's blocking sleep) and then
// refresh the status, so calls nest: a refresh may start a stopped server, whose start refreshes
// again. A refresh inside a start only updates the display, so a server that cannot start is tried
// once per refresh and never recursively.
//
// A program the operator stopped ("停止", "停止端口映射服务") stays stopped until the operator starts it
// again (a "启动" button, a control command): the automatic and the daily restart pass it over, its
// panel reads "手动停止", and the check centre leaves it alone (StoppedByHand). The console's own start
// starts every program again and ends those stops.
//
// The check centre is watched on every status tick, whether or not the window shows (the check centre
// is what watches the servers while it is hidden): once the delayed step has started it, a check
// centre that is gone is started again while "启用检测服务停止自动启动" is ticked.
#pragma once

#include "console/Clock.h"
#include "console/ControlPort.h"
#include "console/DailyTrigger.h"
#include "console/ManagedPrograms.h"
#include "console/ProgramRunner.h"
#include "console/SystemPageModel.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace nv::console {

class ConsoleCore : public QObject
{
    Q_OBJECT
public:
    // What the core asks of the console window.
    class View
    {
    public:
        virtual ~View() = default;
        // The status refresh works only while the window shows.
        virtual bool windowShowing() const = 0;
        // The status texts changed.
        virtual void statusChanged() = 0;
        // The settings pages' loads of the start-up sequence.
        virtual void LoadDataSettings() = 0;
        virtual void LoadIpSettings() = 0;
        // Ends the event loop with `code`.
        virtual void quit(int code) = 0;
    };

    // The texts of the status page.
    struct Status
    {
        QString pnlIpState;    // IP server: "运行" / "停止"
        QString PnlDataChange; // general data server
        QString PnlPosData;    // store server
        QString PnlMisData;    // back-office server
        QString PnlCheckState; // check centre: "运行" / "停止"
        QString RzPanel5;      // relay: "端口映射运行" / "端口映射停止" / "…手动停止"
        QString edtWanIp;      // public address the IP server found ([FTP] IntelIP)
        QString edtIp;         // the machine's LAN address
    };

    static const QString kRunning;       // "运行"
    static const QString kStopped;       // "停止"
    static const QString kStoppedByHand; // "手动停止": stopped by the operator, not started again

    ConsoleCore(View& view, std::shared_ptr<Clock> clock, std::shared_ptr<ProgramRunner> runner,
                ManagedPrograms programs = ManagedPrograms(), QObject* parent = nullptr);
    ~ConsoleCore() override;

    SystemPageModel& systemPage() { return m_systemPage; }
    ControlPort& SSServer() { return m_ssServer; }
    const Status& status() const { return m_status; }
    const ManagedPrograms& programs() const { return m_programs; }
    // The port the control port listens on when on (ConsoleControlPort; tests use 0).
    void setControlPortNumber(quint16 port) { m_controlPortNumber = port; }

    // The settings loads of the window's creation (shutdown and restart times, their boxes, the
    // auto-start box and the stored port), in their order, arming the two daily timers.
    void FormCreate();
    // The start-up sequence (runs once, from TimerFrm).
    void TimerFrmTimer();
    // The delayed step: check centre, then the IP and data exchange servers.
    void TimerStartServerTimer();
    void TimerStateTimer();
    void TimerResetTimer();
    void TimerCloseTimer();

    void BtnStartIpClick();
    void BtnStartPosClick();
    void BtnStartMIsClick();
    void BtnStartDataClick();
    void BtnStopIPClick();
    void BtnStopPosClick();
    void BtnStopMisClick();
    void BtnStopDataClick();
    void AcStartTransExecute();
    void RzBitBtn2Click(); // start the relay when it does not run
    void RzBitBtn3Click(); // stop the relay

    // Stops every program but the relay: the check centre first, then three passes.
    void StopAllServers();
    // Stops the servers, asks the system to power off and ends the console.
    void ShutdownComputer();
    // The end of the console: StopAllServers unless everything was stopped already.
    void FormDestroy();
    // A session end or a termination signal: everything stopped, then the console ends with 0.
    void endSession(const QString& cause);
    // One command text from the control port.
    void runCommand(const QByteArray& text, const QHostAddress& peer, quint16 peerPort);

    QString IpServerExeName;
    QString SysIniPath;
    bool SavedCheckStart = false;

    QTimer TimerFrm;
    QTimer TimerStartServer;
    QTimer TimerState;
    QTimer TimerReset;
    QTimer TimerClose;

private:
    // The steps of the start-up sequence after its timer stopped.
    void startUp();
    // An automatic start (status refresh, daily restart, delayed step): passes over a program the
    // operator stopped, with a line saying so.
    void autoStart(const QString& exeName);
    // A start the operator asked for: ends the stop by hand, then starts.
    void operatorStart(const QString& exeName);
    // "停止": the program stopped and recorded as stopped by hand.
    void stopByHand(const QString& exeName);
    // The check centre's part of the status tick.
    void watchCheckCentre();
    // A start of the IP server or a data exchange server: stop the running copy, run it with the
    // start switch once none is left, wait a second, refresh.
    void startServer(const QString& exeName);
    // Runs the program; logs the start, or its failure once until it changes.
    void runProgram(const QString& exeName, const QStringList& args);
    void killLogged(const QString& exeName);
    void applyControlPort(bool on);
    void withCause(const QString& cause, const std::function<void()>& action);

    View& m_view;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<ProgramRunner> m_runner;
    ManagedPrograms m_programs;
    SystemPageModel m_systemPage;
    ControlPort m_ssServer;
    Status m_status;
    DailyTrigger m_resetTrigger;
    DailyTrigger m_closeTrigger;
    quint16 m_controlPortNumber = ConsoleControlPort;
    int m_startDepth = 0;
    bool m_checkStartSuspended = false;
    bool m_sleepCountValid = true;
    bool m_everythingStopped = false;
    bool m_checkCentreStarted = false; // the delayed step has started it: from then on it is watched
    QString m_cause;
    QSet<QString> m_failedStarts;
};

} // namespace nv::console
