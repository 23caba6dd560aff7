// The mail notice of the IP server: the address (or none) in the subject "&&<address>" of a
// one-line mail to `EmailAddr`, over SMTP with the login done by hand (AUTH LOGIN), and the
// 30-minute check that mails when the address mailed last no longer answers an echo.
//
// Exchange of one connection: greeting; "EHLO NVSOFT" ("HELO NVSOFT" after a 5xx); with STARTTLS
// offered, the handshake and EHLO again; "auth   login" with the Base64 sender and password; with
// 235 (on this connection), RSET, MAIL FROM, RCPT TO, DATA, the message, "."; QUIT. `IntelEmailIp`
// is written, and success logged, once the server has the message: when it accepts it, or when it
// has not answered the end of the message within the usual time-out. That last answer may take
// minutes (content scanners); it is then awaited in the event loop, up to finalReplyTimeoutMs from
// the end of the message, and logged when it comes: a late refusal gives `IntelEmailIp` back its
// earlier value, no answer at all leaves the mail counted as sent. A refusal is logged with the
// server's reply and does not throw.
#pragma once

#include "ipserver/EchoProber.h"
#include "ipserver/IpLog.h"
#include "ipserver/IpServerSettings.h"

#include <QList>
#include <QSslCertificate>

#include <functional>
#include <memory>
#include <vector>

namespace nv::ip {

class SmtpSession;
struct SmtpReply;

class IpMailer
{
public:
    IpMailer(const IpServerSettings& settings, IpLog& log);
    ~IpMailer();
    IpMailer(const IpMailer&) = delete;
    IpMailer& operator=(const IpMailer&) = delete;

    void SendIpMail(const QString& ip);
    // The 30-minute check: clears the view; mails without an address unless `IntelEmailIp` answers.
    void TimerEmailTimer(EchoProber& prober);

    // The message as handed over (header values stripped of control characters, dot-stuffed).
    QByteArray Message(const QString& ip) const;

    int timeoutMs = 10000;            // each reply of the exchange
    int finalReplyTimeoutMs = 600000; // the answer to the end of the message, from its sending
    bool trayOn = false;
    QList<QSslCertificate> caCertificates;        // added to the system's store (tests)
    std::function<void(const QString&)> onStatus; // the status panel lblMsg
    std::function<void(const QString&)> onTrayHint;

private:
    bool connectAndLogin(SmtpSession& session);
    void markSent(const QString& ip);
    void confirmed(const QString& ip);
    void refused(const QString& reply);
    void lateFinalReply(SmtpSession& session, const QString& ip, const QString& before,
                        const SmtpReply& reply);

    const IpServerSettings& m_settings;
    IpLog& m_log;
    // Connections whose message awaits the server's answer (and finished ones until the next mail).
    std::vector<std::unique_ptr<SmtpSession>> m_awaiting;
};

} // namespace nv::ip
