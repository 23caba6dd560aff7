// One SMTP connection with blocking waits: each command waits for its whole reply, at most the
// session's time-out, without running an event loop (no handler of the program can run inside a
// mail exchange). STARTTLS is used when the server offers it; the certificate is checked against
// the system's store plus any CA a test adds, and a failed check is reported naming the server and
// does not stop the exchange. Credential lines are never reported.
#pragma once

#include "ipserver/SmtpReplyReader.h"

#include <QList>
#include <QSslCertificate>
#include <QSslSocket>
#include <QString>

#include <functional>

namespace nv::ip {

class SmtpSession
{
public:
    explicit SmtpSession(int timeoutMs);

    // Each reply line as it arrives (the status panel).
    std::function<void(const QString& line)> onLine;
    void addCaCertificates(const QList<QSslCertificate>& certificates) { m_ca += certificates; }

    // Connects and reads the greeting; false (with error()) when that fails or the code is 400 or more.
    bool open(const QString& host, quint16 port);
    // Sends one line (CR LF added) and reads the reply; code 0 when the server did not answer in
    // time or closed. A secret line is not kept in any message.
    SmtpReply command(const QByteArray& line);
    // Sends raw bytes (the message) without reading a reply.
    bool sendRaw(const QByteArray& bytes);
    SmtpReply readReply();
    // After an EHLO reply that offers STARTTLS: "STARTTLS", the handshake. False when it fails.
    bool startTls(const QString& host);
    // "QUIT" when connected, then close.
    void quit();

    int lastCode() const { return m_lastCode; }
    QString error() const { return m_error; }
    bool encrypted() const { return m_socket.isEncrypted(); }

private:
    QSslSocket m_socket;
    SmtpReplyReader m_reader;
    int m_timeoutMs;
    int m_lastCode = 0;
    QString m_error;
    QString m_host;
    QList<QSslCertificate> m_ca;
};

} // namespace nv::ip
