// The console's operations; see ConsoleCore.h.
#include "console/ConsoleCore.h"

#include "console/ConsoleCommands.h"
#include "console/ConsoleLog.h"
#include "console/StoppedByHand.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/DateTimeText.h"
#include "foundation/core/HostNames.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/core/StartSwitch.h"
#include "foundation/core/SystemControl.h"

#include <exception>

namespace nv::console {
namespace {

const QString kFtp = QStringLiteral("Ftp");
const QString kSystem = QStringLiteral("system");

// The longest delay of the delayed start: a day.
constexpr int kMaxDelayMinutes = 1440;
// Kills of a start before a copy that will not go is given up on.
constexpr int kMaxKills = 4;

QString readIni(const QString& section, const QString& key, const QString& defaultValue)
{
    return ReadIniString(QString(), section, key, defaultValue);
}

bool readBool(const QString& section, const QString& key, bool defaultValue)
{
    return ReadIniBool(QString(), section, key, defaultValue);
}

// A stored time; a text that is no time gives the default, with a line naming key and value.
QTime readTime(const QString& key, const QString& defaultText)
{
    // The default text must be a time StrToTime accepts, because the fallback below dereferences
    // its result without a check; the two callers pass "23:59:59" and "03:59:59". A CloseTime that
    // StrToTime rejects logs one operator line and becomes 23:59:59.
    const QString text = readIni(kSystem, key, defaultText);
    if (const std::optional<QTime> time = StrToTime(text))
        return *time;
    logOper(
        QStringLiteral("Sys.ini [system] %1 = \"%2\" is not a time; %3 is used").arg(key, text, defaultText));
    return *StrToTime(defaultText);
}

} // namespace

// These exact texts are what the status refresh compares against: only a panel equal to kStopped
// is restarted, so one reading kStoppedByHand is passed over.
const QString ConsoleCore::kRunning = QStringLiteral("运行");
const QString ConsoleCore::kStopped = QStringLiteral("停止");
const QString ConsoleCore::kStoppedByHand = QStringLiteral("手动停止");

ConsoleCore::ConsoleCore(View& view, std::shared_ptr<Clock> clock, std::shared_ptr<ProgramRunner> runner,
                         ManagedPrograms programs, QObject* parent)
    : QObject(parent), m_view(view), m_clock(std::move(clock)), m_runner(std::move(runner)),
      m_programs(std::move(programs))
{
    // Until startUp reads [Ftp] IPFileName, the IP server's name is the ManagedPrograms default,
    // so a button pressed before then uses that name.
    IpServerExeName = m_programs.ipDefault;
    m_status.pnlIpState = m_status.PnlDataChange = m_status.PnlPosData = m_status.PnlMisData =
        m_status.PnlCheckState = kStopped;
    m_status.RzPanel5 = QStringLiteral("端口映射停止");

    // A 1 ms single-shot timer: FormCreate returns first and the start-up sequence then runs from
    // the event loop.
    TimerFrm.setInterval(1);
    TimerFrm.setSingleShot(true);
    // TimerStartServer is not single-shot; its handler stops it so the delayed step runs once.
    // startUp may replace the 1 ms with the delay.
    TimerStartServer.setInterval(1);
    TimerState.setInterval(3000);
    TimerReset.setInterval(1000);
    // The shutdown check looks for its second on every tick, as the daily restart does.
    TimerClose.setInterval(1000);
    connect(&TimerFrm, &QTimer::timeout, this, &ConsoleCore::TimerFrmTimer);
    connect(&TimerStartServer, &QTimer::timeout, this, &ConsoleCore::TimerStartServerTimer);
    connect(&TimerState, &QTimer::timeout, this, &ConsoleCore::TimerStateTimer);
    connect(&TimerReset, &QTimer::timeout, this, &ConsoleCore::TimerResetTimer);
    connect(&TimerClose, &QTimer::timeout, this, &ConsoleCore::TimerCloseTimer);

    // Ticking or unticking the control-port box opens or closes the port.
    connect(&m_systemPage, &SystemPageModel::CBIsMsgChanged, this, &ConsoleCore::applyControlPort);
    connect(&m_systemPage, &SystemPageModel::CBIsCloseChanged, this,
            [this](bool on) { TimerClose.setInterval(1000), on ? TimerClose.start() : TimerClose.stop(); });
    connect(&m_ssServer, &ControlPort::commandReceived, this, &ConsoleCore::runCommand);
}

ConsoleCore::~ConsoleCore() = default;

void ConsoleCore::FormCreate()
{
    SysIniPath = appFile(QStringLiteral("Sys.ini"));
    m_systemPage.setDateTime1(readTime(QStringLiteral("CloseTime"), QStringLiteral("23:59:59")));
    m_systemPage.setCBIsClose(readBool(kSystem, QStringLiteral("IsClose"), false));
    m_systemPage.setCbAutoRun(readBool(kSystem, QStringLiteral("IsAutoRun"), false));
    const QString socketPort = readIni(kSystem, QStringLiteral("SocketPort"), QStringLiteral("899"));
    // toInt reads the trimmed text and gives 0 for one that is no number: " 900 " gives 900, "abc"
    // gives 0.
    m_systemPage.setSpinEdit2(socketPort.trimmed().toInt());
    // The shutdown timer runs only while its box is on.
    m_systemPage.CBIsClose() ? TimerClose.start() : TimerClose.stop();
    // On unless the file says otherwise, as the box's caption "启用重开服务器(默认勾)" promises.
    m_systemPage.setCBReset(readBool(kSystem, QStringLiteral("IsCBReset"), true));
    m_systemPage.setTimeReset(readTime(QStringLiteral("TimeReset"), QStringLiteral("03:59:59")));
    m_systemPage.CBReset() ? TimerReset.start() : TimerReset.stop();
    TimerFrm.start();
}

void ConsoleCore::TimerFrmTimer()
{
    TimerFrm.stop();
    // Every start and stop line of the sequence, including those of nested refreshes, names
    // "console start" as its cause.
    withCause(QStringLiteral("console start"), [this] { startUp(); });
}

void ConsoleCore::startUp()
{
    // The console's start starts every program: stops by hand of an earlier run end here.
    const QStringList ended = StoppedByHand::clearAll();
    if (!ended.isEmpty())
        logLine(QStringLiteral("the console starts its programs again: the stops by hand of %1 end")
                    .arg(ended.join(QStringLiteral(", "))));
    // The box's handler listens when the setting is on; a failure is logged and the start goes on.
    m_systemPage.setCBIsMsg(readBool(kFtp, QStringLiteral("IsReceiveMsg"), false));
    // The name read here is used by every later start, stop and status caption of the IP server.
    IpServerExeName = readIni(kFtp, QStringLiteral("IPFileName"), m_programs.ipDefault);
    m_systemPage.setCBIsDataRun(readBool(kFtp, QStringLiteral("IsDataRun"), true));
    // Opens the port when the box is on but nothing listens after the setter, whatever the
    // setter's signal did.
    if (m_systemPage.CBIsMsg() && !m_ssServer.isListening())
        applyControlPort(true);
    m_systemPage.setCheckBox2(readBool(kSystem, QStringLiteral("IsSleepServer"), false));
    const QString count = readIni(kSystem, QStringLiteral("SleepServerCount"), QStringLiteral("5")).trimmed();
    // m_sleepCountValid records whether the count was a number: "5" gives 5 and true, "five" gives
    // 0 and false; it is checked only when the delayed start is on.
    m_systemPage.setSpinEdit3(count.toInt(&m_sleepCountValid));
    try {
        // A failure to read the LAN address leaves edtIp as it was and the start goes on.
        m_status.edtIp = GetLocalIp();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("cannot read the LAN address: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    m_systemPage.setIsDisServerIco(readBool(kFtp, QStringLiteral("IsIPDisServerIco"), false));
    m_systemPage.setCBIsCheckStart(readBool(kSystem, QStringLiteral("IsCheckStart"), true));
    m_view.LoadDataSettings();
    m_view.LoadIpSettings();
    TimerState.start();
    // The trans program is killed and run at once, with no start switch and no wait, before the
    // delayed step.
    AcStartTransExecute();

    // Stopped and set back to 1 ms first, so a delay from an earlier start-up does not carry over.
    TimerStartServer.stop();
    TimerStartServer.setInterval(1);
    if (m_systemPage.CheckBox2()) {
        // During the delay the check-start box is off in memory, so status ticks restart no server
        // before the delayed step starts them; the value kept in SavedCheckStart is put back when
        // the timer fires.
        SavedCheckStart = m_systemPage.CBIsCheckStart();
        m_checkStartSuspended = true;
        m_systemPage.setCBIsCheckStartInMemory(false);
        const int minutes = m_systemPage.SpinEdit3();
        // A count that is no number or not above 0 keeps 1 ms, so the delayed step follows at
        // once, the box staying suspended until it runs.
        if (!m_sleepCountValid || minutes <= 0) {
            logLine(QStringLiteral("Sys.ini [system] SleepServerCount = \"%1\" is no delay in minutes; the "
                                   "servers start at once")
                        .arg(count));
        } else {
            if (minutes > kMaxDelayMinutes)
                logLine(QStringLiteral("Sys.ini [system] SleepServerCount = %1 minutes is more than a day; "
                                       "%2 minutes are used")
                            .arg(minutes)
                            .arg(kMaxDelayMinutes));
            // Example: 5 minutes gives 5 × 60 × 1000 = 300000 ms; 2000 minutes is capped to 1440,
            // giving 86400000 ms, which still fits an int.
            TimerStartServer.setInterval(std::min(minutes, kMaxDelayMinutes) * 60 * 1000);
        }
    }
    TimerStartServer.start();
    // The relay is started now rather than with the delayed step, and only if no copy of it runs.
    RzBitBtn2Click();
}

void ConsoleCore::TimerStartServerTimer()
{
    TimerStartServer.stop();
    // Only a suspension made by startUp is undone; otherwise the box keeps what it holds.
    if (m_checkStartSuspended) {
        m_checkStartSuspended = false;
        m_systemPage.setCBIsCheckStartInMemory(SavedCheckStart);
    }
    withCause(QStringLiteral("console start"), [this] {
        // A running check centre is killed and a fresh one runs with the start switch; from here
        // on watchCheckCentre starts it again when it is gone.
        killLogged(m_programs.check);
        runProgram(m_programs.check, {QLatin1Char('/') + StartSwitch()});
        m_checkCentreStarted = true;
        // With IsDataRun off only the check centre starts. Each server start waits a second and
        // refreshes, so with all four this step blocks about four seconds.
        if (m_systemPage.CBIsDataRun()) {
            autoStart(IpServerExeName);
            autoStart(m_programs.pos);
            autoStart(m_programs.mis);
            autoStart(m_programs.data);
        }
    });
}

void ConsoleCore::TimerStateTimer()
{
    // The check centre is watched before the window check, so it is started again even while the
    // window is hidden.
    watchCheckCentre();
    // Hidden window: no caption is read and no server is restarted by this tick.
    if (!m_view.windowShowing())
        return;
    m_status.edtWanIp = readIni(QStringLiteral("FTP"), QStringLiteral("IntelIP"), QString());
    const QSet<QString> running = m_runner->running(
        {IpServerExeName, m_programs.pos, m_programs.mis, m_programs.data, m_programs.socket});
    const auto caption = [&](const QString& name) {
        // Running wins over a mark: a marked program that runs anyway reads kRunning.
        return running.contains(name) ? kRunning : StoppedByHand::isMarked(name) ? kStoppedByHand : kStopped;
    };
    m_status.pnlIpState = caption(IpServerExeName);
    m_status.PnlPosData = caption(m_programs.pos);
    m_status.PnlMisData = caption(m_programs.mis);
    m_status.PnlDataChange = caption(m_programs.data);
    m_status.RzPanel5 = running.contains(m_programs.socket)          ? QStringLiteral("端口映射运行")
                        : StoppedByHand::isMarked(m_programs.socket) ? QStringLiteral("端口映射手动停止")
                                                                     : QStringLiteral("端口映射停止");
    m_view.statusChanged();
    // No restarts inside a start, while check-start is off (including its suspension during the
    // delayed start) or after everything was stopped.
    if (m_startDepth > 0 || !m_systemPage.CBIsCheckStart() || m_everythingStopped)
        return;
    // Each start refreshes the panels, so the later ones are read after the earlier restarts. A panel
    // that reads "手动停止" is the operator's stop and is left alone.
    const QString cause = QStringLiteral("it had stopped (status refresh)");
    // A server whose start fails is tried again on the next tick, three seconds on.
    if (m_status.PnlPosData == kStopped)
        withCause(cause, [this] { autoStart(m_programs.pos); });
    if (m_status.PnlMisData == kStopped)
        withCause(cause, [this] { autoStart(m_programs.mis); });
    if (m_status.PnlDataChange == kStopped)
        withCause(cause, [this] { autoStart(m_programs.data); });
}

void ConsoleCore::TimerResetTimer()
{
    // tick gets the current moment and the set time every second; the restart runs only on a tick
    // for which it returns true.
    if (!m_resetTrigger.tick(m_clock->now(), m_systemPage.TimeReset()))
        return;
    // The IP server is started first and again last, after the three data exchange servers; each
    // start kills the running copy, waits a second and refreshes, and a program stopped by hand is
    // passed over.
    withCause(QStringLiteral("daily restart"), [this] {
        autoStart(IpServerExeName);
        autoStart(m_programs.data);
        autoStart(m_programs.pos);
        autoStart(m_programs.mis);
        autoStart(IpServerExeName);
        // The trans program is killed and run again with no stop-by-hand check.
        AcStartTransExecute();
    });
}

void ConsoleCore::TimerCloseTimer()
{
    if (!m_closeTrigger.tick(m_clock->now(), m_systemPage.DateTime1()))
        return;
    withCause(QStringLiteral("shutdown time %1").arg(TimeToStr(m_systemPage.DateTime1())),
              [this] { ShutdownComputer(); });
}

void ConsoleCore::BtnStartIpClick()
{
    // The start buttons go through operatorStart, so each ends a stop by hand before starting.
    operatorStart(IpServerExeName);
}

void ConsoleCore::BtnStartPosClick()
{
    operatorStart(m_programs.pos);
}

void ConsoleCore::BtnStartMIsClick()
{
    operatorStart(m_programs.mis);
}

void ConsoleCore::BtnStartDataClick()
{
    operatorStart(m_programs.data);
}

void ConsoleCore::BtnStopIPClick()
{
    // Each stop button kills the program, marks it stopped by hand and refreshes the status at
    // once.
    stopByHand(IpServerExeName);
}

void ConsoleCore::BtnStopPosClick()
{
    stopByHand(m_programs.pos);
}

void ConsoleCore::BtnStopMisClick()
{
    stopByHand(m_programs.mis);
}

void ConsoleCore::BtnStopDataClick()
{
    stopByHand(m_programs.data);
}

void ConsoleCore::AcStartTransExecute()
{
    // No stop-by-hand check, no wait and no refresh, unlike the servers' startServer.
    killLogged(m_programs.trans);
    runProgram(m_programs.trans, {});
}

void ConsoleCore::RzBitBtn2Click()
{
    // Unlike startServer, a running relay is left running: it is started only when no copy exists.
    if (StoppedByHand::clear(m_programs.socket))
        logLine(QStringLiteral("%1 is no longer stopped by hand (%2)")
                    .arg(m_programs.socket, m_cause.isEmpty() ? QStringLiteral("button") : m_cause));
    if (!m_runner->exists(m_programs.socket))
        runProgram(m_programs.socket, {});
}

void ConsoleCore::RzBitBtn3Click()
{
    // No refresh here; RzPanel5 shows "端口映射手动停止" from the next status tick.
    killLogged(m_programs.socket);
    StoppedByHand::mark(m_programs.socket, m_cause.isEmpty() ? QStringLiteral("button") : m_cause);
    logLine(QStringLiteral("%1 stays stopped until it is started in the console").arg(m_programs.socket));
}

void ConsoleCore::StopAllServers()
{
    logLine(QStringLiteral("stopping every program but the relay (%1)")
                .arg(m_cause.isEmpty() ? QStringLiteral("console end") : m_cause));
    // Set first: from here runProgram refuses every start, status ticks restart nothing and
    // control commands are ignored.
    m_everythingStopped = true;
    // The check centre first: a check pass running now could start a server again.
    m_runner->kill(m_programs.check);
    // The check centre again and the console's own name; the relay is not in the list and keeps
    // running.
    const QStringList pass{IpServerExeName,  m_programs.pos,   m_programs.mis,    m_programs.data,
                           m_programs.trans, m_programs.check, m_programs.console};
    // Three passes 300 ms apart, 600 ms of waiting in all; a copy that appears between passes is
    // killed by a later one.
    for (int i = 0; i < 3; ++i) {
        for (const QString& name : pass)
            m_runner->kill(name);
        if (i < 2)
            m_clock->sleep(300);
    }
}

void ConsoleCore::ShutdownComputer()
{
    logOper(QStringLiteral("shutting the computer down (%1)")
                .arg(m_cause.isEmpty() ? QStringLiteral("command") : m_cause));
    // Set before the kills, so FormDestroy does not run the three passes again and later commands
    // are ignored.
    m_everythingStopped = true;
    m_runner->kill(m_programs.check);
    // One pass only, without the console, the relay or the check centre's second kill; the
    // power-off is asked for right after.
    for (const QString& name :
         {m_programs.pos, m_programs.mis, IpServerExeName, m_programs.trans, m_programs.data})
        m_runner->kill(name);
    SystemControl::current()->request(SystemControl::Request::PowerOff);
    m_view.quit(0);
}

void ConsoleCore::FormDestroy()
{
    // Skipped after a shutdown or an earlier stop of everything, which already killed the
    // programs.
    if (!m_everythingStopped)
        StopAllServers();
}

void ConsoleCore::endSession(const QString& cause)
{
    // The stop runs under the given cause, so its log line names it; the loop ends even when
    // everything was stopped before.
    withCause(cause, [this] {
        if (!m_everythingStopped)
            StopAllServers();
    });
    m_view.quit(0);
}

void ConsoleCore::runCommand(const QByteArray& text, const QHostAddress& peer, quint16 peerPort)
{
    const ConsoleCommand command = matchConsoleCommand(text);
    const QString from = QStringLiteral("%1 port %2").arg(peer.toString()).arg(peerPort);
    // Frames that came in one read with "close computer", or before the loop ended after a stop of
    // everything, must not start a server again behind the stop.
    const QString line =
        QStringLiteral("control command \"%1\" from %2: ").arg(ControlPort::escapeForLog(text), from);
    // The log is written before anything is done, so a command that powers the machine off is
    // logged first.
    if (m_everythingStopped)
        m_ssServer.log().write(peer, QStringLiteral("commands ignored"),
                               line + QStringLiteral("ignored, the console is ending"));
    else if (command.kind == ConsoleCommand::None)
        m_ssServer.log().write(peer, QStringLiteral("unknown commands"),
                               line + QStringLiteral("unknown, ignored"));
    else if (!command.acts())
        m_ssServer.log().write(
            peer, QStringLiteral("commands that do nothing"),
            line + QStringLiteral("does nothing (digit %1 names no action)").arg(command.code));
    else
        // What is done to the machine is always said, however busy the port's log is.
        m_ssServer.log().writeObeyed(line + QStringLiteral("obeyed"));
    if (m_everythingStopped)
        return;
    // Every start or stop the command sets off names the command and its sender in its log line.
    withCause(QStringLiteral("control command \"%1\" from %2").arg(ControlPort::escapeForLog(text), from),
              [&] {
                  switch (command.kind) {
                  case ConsoleCommand::None:
                      break;
                  case ConsoleCommand::ResetPos:
                      BtnStartPosClick();
                      break;
                  case ConsoleCommand::ResetIp:
                      BtnStartIpClick();
                      break;
                  case ConsoleCommand::ResetMis:
                      BtnStartMIsClick();
                      break;
                  case ConsoleCommand::ResetData:
                      BtnStartDataClick();
                      break;
                  case ConsoleCommand::TryConn:
                      // Only the store and back-office servers, and only when no copy runs; as
                      // operator starts, they end a stop by hand.
                      if (!m_runner->exists(m_programs.pos))
                          BtnStartPosClick();
                      if (!m_runner->exists(m_programs.mis))
                          BtnStartMIsClick();
                      break;
                  case ConsoleCommand::CloseComputer:
                      // Sets m_everythingStopped, so frames handled after it are ignored.
                      ShutdownComputer();
                      break;
                  case ConsoleCommand::ResetComputer:
                      // Only the reboot is asked for: no program is stopped and later commands are
                      // still obeyed.
                      SystemControl::current()->request(SystemControl::Request::Reboot);
                      break;
                  case ConsoleCommand::Contrl:
                      ExitWindowsBy(command.code);
                      break;
                  }
              });
}

void ConsoleCore::autoStart(const QString& exeName)
{
    // A mark blocks every automatic start; the line names the cause that tried.
    if (StoppedByHand::isMarked(exeName)) {
        logLine(QStringLiteral("%1 not started: it was stopped by hand (%2)")
                    .arg(exeName, m_cause.isEmpty() ? QStringLiteral("button") : m_cause));
        return;
    }
    startServer(exeName);
}

void ConsoleCore::operatorStart(const QString& exeName)
{
    // clear returns true only when there was a mark to remove, so the line is written only then.
    if (StoppedByHand::clear(exeName))
        logLine(QStringLiteral("%1 is no longer stopped by hand (%2)")
                    .arg(exeName, m_cause.isEmpty() ? QStringLiteral("button") : m_cause));
    startServer(exeName);
}

void ConsoleCore::stopByHand(const QString& exeName)
{
    killLogged(exeName);
    StoppedByHand::mark(exeName, m_cause.isEmpty() ? QStringLiteral("button") : m_cause);
    logLine(QStringLiteral("%1 stays stopped until it is started in the console").arg(exeName));
    // The refresh shows "手动停止" at once; with check-start on it may also restart other servers that
    // read kStopped.
    TimerStateTimer();
}

void ConsoleCore::watchCheckCentre()
{
    // Not watched before the delayed step has started it, nor after everything was stopped.
    if (!m_checkCentreStarted || m_everythingStopped)
        return;
    const bool running = m_runner->exists(m_programs.check);
    const QString caption = running ? kRunning : kStopped;
    // statusChanged is called only when the caption changes, not on every tick.
    if (caption != m_status.PnlCheckState) {
        m_status.PnlCheckState = caption;
        m_view.statusChanged();
    }
    if (running || m_startDepth > 0 || !m_systemPage.CBIsCheckStart())
        return;
    withCause(QStringLiteral("it had stopped (status refresh)"), [this] {
        // Runs with the start switch as the delayed step does, but with no kill and no wait; the
        // caption is read again at once.
        runProgram(m_programs.check, {QLatin1Char('/') + StartSwitch()});
        m_status.PnlCheckState = m_runner->exists(m_programs.check) ? kRunning : kStopped;
        m_view.statusChanged();
    });
}

void ConsoleCore::startServer(const QString& exeName)
{
    // The depth counts starts under way; the Leave guard lowers it on every way out, exceptions
    // included. The refresh at the end sees a depth above 0 and only updates captions.
    ++m_startDepth;
    struct Leave
    {
        int& depth;
        ~Leave() { --depth; }
    } leave{m_startDepth};

    // At most kMaxKills kills, each of which must leave fewer copies. Example: copies {10, 11}:
    // one kill leaves {11}, the next none, and the program runs. Copies {10} still showing {10}
    // after a kill end the loop: nothing runs and an operator line lists pid 10.
    QList<qint64> copies = m_runner->copies(exeName);
    for (int i = 0; i < kMaxKills && !copies.isEmpty(); ++i) {
        // The start's own kill is said like any other stop (the pid is the copy a kill ends first).
        m_runner->kill(exeName);
        logLine(QStringLiteral("stopped %1, pid %2, to start it again (%3)")
                    .arg(exeName)
                    .arg(copies.first())
                    .arg(m_cause.isEmpty() ? QStringLiteral("button") : m_cause));
        const QList<qint64> left = m_runner->copies(exeName);
        if (left.size() >= copies.size()) {
            copies = left;
            break; // it will not go
        }
        copies = left;
    }
    // Five copies that each kill ends one at a time leave one after four kills, so the program is
    // not started.
    if (!copies.isEmpty()) {
        QStringList pids;
        for (const qint64 pid : copies)
            pids << QString::number(pid);
        logOper(QStringLiteral("%1 still runs after it was stopped (pid %2); not started (%3)")
                    .arg(exeName, pids.join(QStringLiteral(", ")), m_cause));
    } else {
        runProgram(exeName, {QLatin1Char('/') + StartSwitch()});
    }
    // The wait and refresh happen whether or not the program was run.
    m_clock->sleep(1000);
    TimerStateTimer();
}

void ConsoleCore::runProgram(const QString& exeName, const QStringList& args)
{
    // Every start goes through here, so the stop of everything blocks all of them, the check
    // centre's included.
    if (m_everythingStopped) {
        logLine(QStringLiteral("%1 not started: everything was stopped and the console is ending (%2)")
                    .arg(exeName, m_cause.isEmpty() ? QStringLiteral("button") : m_cause));
        return;
    }
    const qint64 pid = m_runner->start(exeName, args);
    const QString cause = m_cause.isEmpty() ? QStringLiteral("button") : m_cause;
    if (pid < 0) {
        // A failure is logged once; later failures of the same program stay silent until a start
        // succeeds and takes it out of m_failedStarts.
        if (!m_failedStarts.contains(exeName))
            logOper(
                QStringLiteral("cannot start %1 (not built, missing or not executable in %2); skipped (%3)")
                    .arg(exeName, AppDir(), cause));
        m_failedStarts.insert(exeName);
        return;
    }
    m_failedStarts.remove(exeName);
    logLine(QStringLiteral("started %1, pid %2 (%3)").arg(exeName).arg(pid).arg(cause));
}

void ConsoleCore::killLogged(const QString& exeName)
{
    // Nothing is logged for a program that does not run; with several copies the line names the
    // first pid only.
    const QList<qint64> copies = m_runner->copies(exeName);
    if (copies.isEmpty())
        return;
    m_runner->kill(exeName);
    logLine(QStringLiteral("stopped %1, pid %2 (%3)")
                .arg(exeName)
                .arg(copies.first())
                .arg(m_cause.isEmpty() ? QStringLiteral("button") : m_cause));
}

void ConsoleCore::applyControlPort(bool on)
{
    if (!on) {
        m_ssServer.close();
        return;
    }
    QStringList rejected;
    // ControlAllow is read again each time the port is turned on, so a changed list applies at the
    // next opening; entries that do not parse are logged and left out.
    const QString allowText = readIni(kSystem, QStringLiteral("ControlAllow"), QString());
    const ControlAllowList allow = ControlAllowList::parse(allowText, &rejected);
    for (const QString& entry : rejected)
        logOper(
            QStringLiteral("Sys.ini [system] ControlAllow: \"%1\" is no address or address block; ignored")
                .arg(entry));
    m_ssServer.listen(allow, m_controlPortNumber);
}

void ConsoleCore::withCause(const QString& cause, const std::function<void()>& action)
{
    // The outermost cause names what set a chain of starts going.
    if (!m_cause.isEmpty()) {
        action();
        return;
    }
    m_cause = cause;
    // The guard clears the cause on every way out, an exception from the action included, so a
    // later button click logs "button" again.
    struct Clear
    {
        QString& cause;
        ~Clear() { cause.clear(); }
    } clear{m_cause};
    action();
}

} // namespace nv::console
