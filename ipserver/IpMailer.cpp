// The mail notice; see IpMailer.h.
#include "ipserver/IpMailer.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/SettingsFile.h"
#include "ipserver/IpServerLog.h"
#include "ipserver/SmtpSession.h"
#include "ipserver/TextRules.h"
#include "ipserver/Tping.h"

#include <algorithm>

namespace nv::ip {

namespace {

// A header value must stay on its line: a web page's text in the subject cannot add fields.
QByteArray headerValue(const QByteArray& v)
{
    // Bytes below 0x20 and DEL are dropped, including CR, LF and tab, so "a\r\nBcc: x" becomes
    // "aBcc: x". Bytes at 0x80 and above pass, so UTF-8 stays intact.
    QByteArray out;
    for (const char c : v)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            out += c;
    return out;
}

QByteArray envelopeAddress(const QString& address)
{
    QByteArray out;
    for (const char c : address.toUtf8())
        if (static_cast<unsigned char>(c) > 0x20 && c != 0x7f && c != '<' && c != '>')
            out += c;
    return out;
}

} // namespace

IpMailer::IpMailer(const IpServerSettings& settings, IpLog& log) : m_settings(settings), m_log(log) {}

IpMailer::~IpMailer() = default;

QByteArray IpMailer::Message(const QString& ip) const
{
    const QByteArray from = envelopeAddress(m_settings.SmtpFromAddress);
    // The To header is only stripped of control characters, so a display name with spaces
    // survives, unlike in the envelope.
    const QByteArray to = headerValue(m_settings.EmailAddr.toUtf8());
    QByteArray m;
    m += "From: <" + from + ">\r\n";
    m += "To: " + to + "\r\n";
    // With an empty address the subject is just "&&".
    m += "Subject: " + headerValue("&&" + EncodeAnsi(ip)) + "\r\n";
    m += "X-Mailer: NetMasters SMTP Demo\r\n";
    m += "Mime-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=us-ascii\r\n";
    m += "\r\n";
    const QByteArray body = "NVSOFT Application IP Address\r\n";
    // Dot-stuffing: a line starting with "." gets another, so it never ends the data early.
    for (const QByteArray& line : body.split('\n')) {
        // Splitting on '\n' gives the line with its '\r' plus an empty final piece, which is
        // skipped. Appending "\n" then restores "\r\n".
        if (line.isEmpty())
            continue;
        m += (line.startsWith('.') ? "." : "") + line + "\n";
    }
    return m;
}

bool IpMailer::connectAndLogin(SmtpSession& session)
{
    if (!session.open(m_settings.SmtpHost, quint16(m_settings.SmtpPort)))
        return false;
    // Reply code 0 means no reply at all. Only a 5xx answer to EHLO leads to HELO, while a 4xx
    // fails the login.
    SmtpReply hello = session.command("EHLO NVSOFT");
    if (hello.code >= 500 && hello.code < 600)
        hello = session.command("HELO NVSOFT");
    if (hello.code == 0 || hello.code >= 300)
        return false;
    bool offersTls = false;
    for (const QByteArray& line : hello.lines)
        if (line.mid(4).trimmed().toUpper() == "STARTTLS")
            offersTls = true;
    if (offersTls) {
        if (!session.startTls(m_settings.SmtpHost))
            return false;
        hello = session.command("EHLO NVSOFT");
        if (hello.code == 0 || hello.code >= 300)
            return false;
    }
    return true;
}

void IpMailer::SendIpMail(const QString& ip)
{
    if (m_settings.EmailAddr.isEmpty())
        return;
    // Sessions that no longer wait are dropped first, so m_awaiting does not grow from one mail to
    // the next.
    std::erase_if(m_awaiting, [](const std::unique_ptr<SmtpSession>& s) { return !s->waiting(); });
    auto session = std::make_unique<SmtpSession>(timeoutMs);
    session->addCaCertificates(caCertificates);
    session->onLine = [this](const QString& line) {
        if (onStatus)
            onStatus(line);
    };
    m_log.AddLogLine(QStringLiteral("开始连接邮件服务器。。。"));
    if (!connectAndLogin(*session)) {
        if (!session->error().isEmpty())
            qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: mail: " << session->error();
        m_log.AddLogLine(QStringLiteral("连接邮件服务器失败。。。"));
        session->quit();
        return;
    }
    m_log.AddLogLine(QStringLiteral("连接邮件服务器成功。。。"));

    // The login by hand: each step looks only at the code the step before left.
    bool authenticated = false;
    // The chain needs 250 from the last EHLO, then 334 twice (the prompts for user and password),
    // then 235. Any other code skips the remaining steps and ends in the failure line.
    if (session->lastCode() == 250)
        session->command("auth   login");
    if (session->lastCode() == 334)
        session->command(EncodeBase64(EncodeAnsi(m_settings.SmtpFromAddress)));
    if (session->lastCode() == 334)
        session->command(EncodeBase64(EncodeAnsi(m_settings.SmtpFromPass)));
    if (session->lastCode() == 235) {
        if (onStatus)
            onStatus(QStringLiteral("完成！"));
        authenticated = true;
    }
    if (!authenticated) {
        m_log.AddLogLine(QStringLiteral("验证邮件服务器失败，帐号或者密码错误！。。。"));
        session->quit();
        return;
    }

    const QByteArray from = envelopeAddress(m_settings.SmtpFromAddress);
    const QByteArray to = envelopeAddress(m_settings.EmailAddr);
    SmtpReply reply;
    // Because of the && chain, the first step whose code is not in its list stops the exchange,
    // and `reply` keeps that failing reply for refused().
    auto step = [&](const QByteArray& line, std::initializer_list<int> success) {
        reply = session->command(line);
        return std::find(success.begin(), success.end(), reply.code) != success.end();
    };
    // 251: the recipient is not local and the server forwards the mail, a success too.
    bool handedOver = step("RSET", {250}) && step("MAIL FROM:<" + from + ">", {250}) &&
                      step("RCPT TO:<" + to + ">", {250, 251}) && step("DATA", {354}) &&
                      session->sendRaw(Message(ip)) && session->sendRaw(".\r\n");
    if (handedOver)
        reply = session->readReply();
    if (handedOver && reply.code == 250) {
        markSent(ip);
        confirmed(ip);
    } else if (handedOver && reply.code == 0 && session->timedOut()) {
        // The server has the whole message and is still looking at it (content scanners take their
        // time): a refusal is not what the silence means. The mail counts as sent, so the next cycle
        // does not mail the address again; the answer is awaited in the event loop.
        const QString before =
            ReadIniString(QString(), QStringLiteral("Ftp"), QStringLiteral("IntelEmailIp"), {});
        markSent(ip);
        m_log.AddLogLine(QStringLiteral("邮件已交给邮件服务器，等待其确认（最长%1秒）。。。")
                             .arg(finalReplyTimeoutMs / 1000));
        // The raw pointer stays valid because m_awaiting owns the session, and erase_if removes it
        // only after it stops waiting.
        SmtpSession* waiting = session.get();
        m_awaiting.push_back(std::move(session));
        // The read already used timeoutMs, so the rest is awaited. For example, 600000 - 10000
        // gives 590000 ms. max(0, ...) keeps a final time-out shorter than timeoutMs from going
        // negative.
        waiting->readReplyLater(std::max(0, finalReplyTimeoutMs - timeoutMs),
                                [this, waiting, ip, before](const SmtpReply& late) {
                                    lateFinalReply(*waiting, ip, before, late);
                                });
        return;
    } else {
        // With no reply code, the session's error text is reported instead of a server line.
        refused(reply.code ? QString::fromLatin1(reply.lastLine()) : session->error());
    }
    // QUIT is sent on every path except the waiting one, which returned above.
    session->quit();
}

void IpMailer::markSent(const QString& ip)
{
    // The key holds the mailed address, and TimerEmailTimer echoes that address.
    WriteIniString(QString(), QStringLiteral("Ftp"), QStringLiteral("IntelEmailIp"), ip);
    m_log.AddLogLine(QStringLiteral("IP邮件处理成功，IP:") + ip);
}

void IpMailer::confirmed(const QString& ip)
{
    m_log.AddLogLine(QStringLiteral("邮件服务器IP处理完成！新的IP：") + ip);
    // The tray hint is sent only when the tray is in use and a handler is attached.
    if (trayOn && onTrayHint)
        onTrayHint(QStringLiteral("邮件IP服务器[") + m_settings.EmailAddr + QStringLiteral("]--<") + ip +
                   QStringLiteral(">"));
}

void IpMailer::refused(const QString& reply)
{
    qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: mail not accepted: " << reply;
    m_log.AddLogLine(QStringLiteral("邮件服务器拒绝了邮件：") + reply);
}

void IpMailer::lateFinalReply(SmtpSession& session, const QString& ip, const QString& before,
                              const SmtpReply& reply)
{
    // 250 confirms the mail. Any other code is a refusal. Code 0 means no answer came, and the
    // mail stays counted as sent.
    if (reply.code == 250) {
        confirmed(ip);
    } else if (reply.code != 0) {
        refused(QString::fromLatin1(reply.lastLine()));
        // Undone only while the key still holds this mail's address, so the next cycle mails it.
        const QString ftp = QStringLiteral("Ftp");
        // If a later mail has already changed the key, it is left alone.
        if (ReadIniString(QString(), ftp, QStringLiteral("IntelEmailIp"), {}) == ip)
            WriteIniString(QString(), ftp, QStringLiteral("IntelEmailIp"), before);
    } else {
        qCWarning(lcIpServer).noquote().nospace()
            << "NvIpServer: mail: " << session.error() << "; the mail counts as sent";
        m_log.AddLogLine(QStringLiteral("邮件服务器没有确认，邮件视为已发送，IP:") + ip, QtWarningMsg);
    }
    // quitLater is used because this runs from the session's own event-loop callback.
    session.quitLater();
    // The view, now holding the late outcome, is saved again. A failure to save is logged, not
    // thrown.
    try {
        m_log.writeFile();
    } catch (const std::exception& e) {
        qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: " << e.what();
    }
}

void IpMailer::TimerEmailTimer(EchoProber& prober)
{
    m_log.clear();
    const QString mailed =
        ReadIniString(QString(), QStringLiteral("Ftp"), QStringLiteral("IntelEmailIp"), QString());
    // If nothing was mailed yet, or the echo throws or gets no answer, the mail is sent.
    if (!mailed.isEmpty()) {
        bool reachable = false;
        try {
            reachable = HostReachable(prober, mailed);
        } catch (const std::exception& e) {
            qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: echo to " << mailed << ": " << e.what();
        }
        if (reachable)
            return;
    }
    // The address is empty here, so the mail's subject is just "&&".
    SendIpMail(QString());
    m_log.AddLogLine(QStringLiteral("由于使用发送邮件来得到IP，所以没有IP。"));
}

} // namespace nv::ip
