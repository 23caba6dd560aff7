// One SMTP connection; see SmtpSession.h.
#include "ipserver/SmtpSession.h"

#include "ipserver/IpServerLog.h"

#include <QElapsedTimer>
#include <QSslConfiguration>

namespace nv::ip {

SmtpSession::SmtpSession(int timeoutMs) : m_timeoutMs(timeoutMs)
{
    QObject::connect(&m_socket, &QSslSocket::sslErrors, [this](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& e : errors)
            texts << e.errorString();
        qCWarning(lcIpServer).noquote().nospace()
            << "NvIpServer: mail server " << m_host << ": certificate not verified ("
            << texts.join(QStringLiteral("; ")) << "); continuing";
        m_socket.ignoreSslErrors();
    });
}

bool SmtpSession::open(const QString& host, quint16 port)
{
    m_host = QStringLiteral("%1:%2").arg(host).arg(port);
    m_socket.connectToHost(host, port);
    if (!m_socket.waitForConnected(m_timeoutMs)) {
        m_error = m_host + QStringLiteral(": ") + m_socket.errorString();
        return false;
    }
    // One short command per reply: without this, Nagle's rule and the peer's delayed
    // acknowledgement add tens of milliseconds to every step.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const SmtpReply greeting = readReply();
    if (greeting.code == 0)
        return false;
    if (greeting.code >= 400) {
        m_error = m_host + QStringLiteral(": ") + QString::fromLatin1(greeting.lastLine());
        return false;
    }
    return true;
}

SmtpReply SmtpSession::readReply()
{
    QElapsedTimer clock;
    clock.start();
    SmtpReply reply;
    for (;;) {
        const auto state = m_reader.next(reply);
        if (state == SmtpReplyReader::State::Complete)
            break;
        if (state == SmtpReplyReader::State::Error) {
            m_error = m_host + QStringLiteral(": ") + QString::fromLatin1(m_reader.error());
            m_lastCode = 0;
            m_socket.abort();
            return {};
        }
        const int left = m_timeoutMs - int(clock.elapsed());
        if (m_socket.bytesAvailable() == 0 && (left <= 0 || !m_socket.waitForReadyRead(left))) {
            m_error = m_host + (m_socket.state() == QAbstractSocket::ConnectedState
                                    ? QStringLiteral(": no reply within %1 ms").arg(m_timeoutMs)
                                    : QStringLiteral(": connection closed"));
            m_lastCode = 0;
            return {};
        }
        m_reader.feed(m_socket.readAll());
    }
    for (const QByteArray& line : reply.lines)
        if (onLine)
            onLine(QString::fromLatin1(line));
    m_lastCode = reply.code;
    return reply;
}

bool SmtpSession::sendRaw(const QByteArray& bytes)
{
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        return false;
    m_socket.write(bytes);
    QElapsedTimer clock;
    clock.start();
    while (m_socket.bytesToWrite() > 0) {
        const int left = m_timeoutMs - int(clock.elapsed());
        if (left <= 0 || !m_socket.waitForBytesWritten(left)) {
            m_error = m_host + QStringLiteral(": cannot send: ") + m_socket.errorString();
            return false;
        }
    }
    return true;
}

SmtpReply SmtpSession::command(const QByteArray& line)
{
    if (!sendRaw(line + "\r\n")) {
        m_lastCode = 0;
        return {};
    }
    return readReply();
}

bool SmtpSession::startTls(const QString& host)
{
    const SmtpReply r = command("STARTTLS");
    if (r.code != 220)
        return false;
    QSslConfiguration config = m_socket.sslConfiguration();
    if (!m_ca.isEmpty())
        config.setCaCertificates(QSslConfiguration::systemCaCertificates() + m_ca);
    m_socket.setSslConfiguration(config);
    m_socket.setPeerVerifyName(host);
    m_socket.startClientEncryption();
    if (!m_socket.waitForEncrypted(m_timeoutMs)) {
        m_error = m_host + QStringLiteral(": TLS: ") + m_socket.errorString();
        return false;
    }
    return true;
}

void SmtpSession::quit()
{
    if (m_socket.state() == QAbstractSocket::ConnectedState) {
        if (sendRaw("QUIT\r\n"))
            readReply();
    }
    m_socket.abort();
}

} // namespace nv::ip
