// One SMTP connection with blocking waits: each command waits for its whole reply, at most the
// session's time-out, without running an event loop (no handler of the program can run inside a
// mail exchange). Only a reply that may take minutes (the answer to the end of a message) is awaited
// without blocking: readReplyLater hands it to the event loop. STARTTLS is used when the server offers it;
// the certificate is checked against the system's store plus any CA a test adds, and a failed check is
// reported naming the server and does not stop the exchange. Credential lines are never reported.
#pragma once

#include "ipserver/SmtpReplyReader.h"

#include <QList>
#include <QSslCertificate>
#include <QSslSocket>
#include <QString>
#include <QTimer>

#include <functional>

namespace nv::ip {

class SmtpSession
{
public:
    explicit SmtpSession(int timeoutMs);
    ~SmtpSession();
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    // Each reply line as it arrives (the status panel).
    std::function<void(const QString& line)> onLine;
    void addCaCertificates(const QList<QSslCertificate>& certificates) { m_ca += certificates; }

    // Connects and reads the greeting; false (with error()) when that fails or the code is 400 or more.
    bool open(const QString& host, quint16 port);
    // Sends one line (CR LF added) and reads the reply; code 0 when the server did not answer in
    // time or closed. A secret line is not kept in any message. STARTTLS also fails when the server
    // sent anything after its go-ahead: such bytes are never read as a reply.
    SmtpReply command(const QByteArray& line);
    // Sends raw bytes (the message) without reading a reply.
    bool sendRaw(const QByteArray& bytes);
    SmtpReply readReply();
    // The next reply without blocking: `done` runs from this thread's event loop with the reply, or
    // with code 0 (and error()) when none came within waitMs or the connection ended.
    void readReplyLater(int waitMs, std::function<void(const SmtpReply&)> done);
    bool waiting() const { return bool(m_later); }
    // After an EHLO reply that offers STARTTLS: "STARTTLS", the handshake. False when it fails.
    bool startTls(const QString& host);
    // "QUIT" when connected, then close.
    void quit();
    // "QUIT" when connected, then close once it is sent; never blocks.
    void quitLater();

    int lastCode() const { return m_lastCode; }
    // Whether the last reply failed because the server stayed silent (still connected).
    bool timedOut() const { return m_timedOut; }
    QString error() const { return m_error; }
    bool encrypted() const { return m_socket.isEncrypted(); }

private:
    void takeLaterReply();
    void endLater(const SmtpReply& reply);

    QSslSocket m_socket;
    QTimer m_laterTimer;
    std::function<void(const SmtpReply&)> m_later;
    bool m_timedOut = false;
    SmtpReplyReader m_reader;
    int m_timeoutMs;
    int m_lastCode = 0;
    QString m_error;
    QString m_host;
    QList<QSslCertificate> m_ca;
};

} // namespace nv::ip
