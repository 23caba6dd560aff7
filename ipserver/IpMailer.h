// The mail notice of the IP server: the address (or none) in the subject "&&<address>" of a
// one-line mail to `EmailAddr`, over SMTP with the login done by hand (AUTH LOGIN), and the
// 30-minute check that mails when the address mailed last no longer answers an echo.
//
// Exchange of one connection: greeting; "EHLO NVSOFT" ("HELO NVSOFT" after a 5xx); with STARTTLS
// offered, the handshake and EHLO again; "auth   login" with the Base64 sender and password; with
// 235 (on this connection), RSET, MAIL FROM, RCPT TO, DATA, the message, "."; QUIT. `IntelEmailIp`
// is written, and success logged, only after the server accepted the message; a refusal is logged
// with the server's reply and does not throw.
#pragma once

#include "ipserver/EchoProber.h"
#include "ipserver/IpLog.h"
#include "ipserver/IpServerSettings.h"

#include <QList>
#include <QSslCertificate>

#include <functional>

namespace nv::ip {

class IpMailer
{
public:
    IpMailer(const IpServerSettings& settings, IpLog& log);

    void SendIpMail(const QString& ip);
    // The 30-minute check: clears the view; mails without an address unless `IntelEmailIp` answers.
    void TimerEmailTimer(EchoProber& prober);

    // The message as handed over (header values stripped of control characters, dot-stuffed).
    QByteArray Message(const QString& ip) const;

    int timeoutMs = 10000;
    bool trayOn = false;
    QList<QSslCertificate> caCertificates;        // added to the system's store (tests)
    std::function<void(const QString&)> onStatus; // the status panel lblMsg
    std::function<void(const QString&)> onTrayHint;

private:
    bool connectAndLogin(class SmtpSession& session);

    const IpServerSettings& m_settings;
    IpLog& m_log;
};

} // namespace nv::ip
