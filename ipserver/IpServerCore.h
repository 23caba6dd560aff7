// The IP server without its window: the start-up step, the discovery cycle and the mail check,
// with the log view, the settings read at start-up and the address sources. The form relays its
// timers and its "?" button here and shows what the callbacks report. Everything runs on the main
// thread; the network waits block it, each bounded by a time-out, except a mail server's slow answer
// to a whole message, which the event loop awaits (IpMailer).
//
// The discovery cycle (`TFTPTimer`): is the address published last still ours (quick echo)? If not,
// ask the sources in order, mail a changed address, and publish an address that differs from the
// last published one to the three hosts of "NvLib.ini", writing `IntelIp` for each host that
// accepted it. An error escaping a step ends the cycle, is logged (view, operation log, stderr)
// and never ends the program.
#pragma once

#include "ipserver/AddressSources.h"
#include "ipserver/EchoProber.h"
#include "ipserver/IpLog.h"
#include "ipserver/IpMailer.h"
#include "ipserver/IpServerSettings.h"
#include "ipserver/IpTimers.h"
#include "ipserver/TCLassIP.h"

#include <functional>
#include <memory>

namespace nv::ip {

class IpServerCore
{
public:
    struct Deps
    {
        EchoProber* prober = nullptr;         // nullptr: the system's
        TCLassIP::Resolver resolver;          // empty: HostToIp
        AddressSources::AdapterList adapters; // empty: the machine's interfaces
        IpLog::Clock clock;                   // empty: the wall clock
        IpTimers* timers = nullptr;           // nullptr: no repeating timers
    };

    IpServerCore();
    explicit IpServerCore(Deps deps);
    ~IpServerCore();

    // Creation: `IntelIp` cleared; the tray flag read ("Ftp" `IsIPDisServerIco`).
    void FormCreate();
    // The one-shot start-up step.
    void Timer1Timer();
    // The discovery cycle.
    void TFTPTimer();
    // The 30-minute mail check.
    void TimerEmailTimer();
    void SendIpMail(const QString& ip);

    bool trayOn() const { return m_trayOn; }
    IpLog& log() { return m_log; }
    IpServerSettings& settings() { return m_settings; }
    AddressSources& sources() { return m_sources; }
    IpMailer& mailer() { return m_mailer; }
    TCLassIP& classIp() { return *m_classIp; }

    std::function<void(const QString&)> onTrayHint;
    std::function<void(const QString&)> onStatus;
    std::function<void(int)> onAttempt;

    // The four publication lines: address, name password, and (only with "Ftp" `IsPublishDbLogin`
    // on) the database and its password, else two empty lines.
    static QStringList publicationLines(const QString& ip);
    // A name that can be a file of "Log/": not empty, no '/', '\' or control character, not "." or "..".
    static bool isPlainFileName(const QString& name);

private:
    void cycle();
    // The source's text trimmed when it is a public IPv4 address; otherwise empty, and a text that
    // is not blank is logged with the reason it cannot be used.
    QString accepted(const QString& source, const QString& raw);
    void reportError(const char* where, const QString& text);

    std::unique_ptr<EchoProber> m_ownProber;
    EchoProber* m_prober;
    IpTimers* m_timers;
    IpLog m_log;
    IpServerSettings m_settings;
    AddressSources m_sources;
    IpMailer m_mailer;
    std::unique_ptr<TCLassIP> m_classIp;
    TCLassIP::Resolver m_resolver;
    bool m_trayOn = false;
};

} // namespace nv::ip
