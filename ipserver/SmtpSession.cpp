// One SMTP connection; see SmtpSession.h.
#include "ipserver/SmtpSession.h"

#include "ipserver/IpServerLog.h"

#include <QElapsedTimer>
#include <QSslConfiguration>

namespace nv::ip {

// Certificate errors are logged and then ignored, so the handshake goes on. The single-shot timer
// bounds a later read, and both readyRead and disconnected try to finish one.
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
    m_laterTimer.setSingleShot(true);
    // The message tells a silent server apart from a closed connection. The callback receives an
    // empty reply with code 0.
    QObject::connect(&m_laterTimer, &QTimer::timeout, &m_laterTimer, [this] {
        m_error = m_host + (m_socket.state() == QAbstractSocket::ConnectedState
                                ? QStringLiteral(": no reply within %1 ms").arg(m_laterTimer.interval())
                                : QStringLiteral(": connection closed"));
        endLater({});
    });
    QObject::connect(&m_socket, &QIODevice::readyRead, &m_socket, [this] { takeLaterReply(); });
    QObject::connect(&m_socket, &QAbstractSocket::disconnected, &m_socket, [this] { takeLaterReply(); });
}

SmtpSession::~SmtpSession()
{
    // The socket's last signals (closing it emits some) must not reach a half-destroyed session.
    m_later = nullptr;
    QObject::disconnect(&m_socket, nullptr, nullptr, nullptr);
    m_socket.abort();
}

// m_host "host:port" starts every error text. A greeting code of 0 means readReply has already set
// m_error; a code of 400 or above is the server refusing.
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

// One time budget covers the whole reply. For example, with a 30000 ms time-out and 12000 ms spent
// before the first line, the remaining waits get at most 18000 ms. Buffered bytes are read without
// waiting. After a framing error the stream cannot be trusted, so the socket is aborted. onLine
// sees the lines only once the reply is complete.
SmtpReply SmtpSession::readReply()
{
    m_timedOut = false;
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
            m_timedOut = m_socket.state() == QAbstractSocket::ConnectedState;
            m_error = m_host + (m_timedOut ? QStringLiteral(": no reply within %1 ms").arg(m_timeoutMs)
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

// Waits until every byte is handed to the network, within the same time-out. When not connected,
// it returns false without writing.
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

// done runs at most once, from takeLaterReply or from the timer, whichever ends the read first.
void SmtpSession::readReplyLater(int waitMs, std::function<void(const SmtpReply&)> done)
{
    m_later = std::move(done);
    m_laterTimer.start(waitMs);
    // A reply that came already, whole or in part, raises no readyRead any more.
    QMetaObject::invokeMethod(
        &m_laterTimer, [this] { takeLaterReply(); }, Qt::QueuedConnection);
}

// This returns at once when no later read is pending, so the readyRead emitted during a blocking
// readReply does not take bytes that readReply is waiting for. While the reply is incomplete and
// still connected, it waits for more bytes or for the timer.
void SmtpSession::takeLaterReply()
{
    if (!m_later)
        return;
    m_reader.feed(m_socket.readAll());
    SmtpReply reply;
    switch (m_reader.next(reply)) {
    case SmtpReplyReader::State::Complete:
        for (const QByteArray& line : reply.lines)
            if (onLine)
                onLine(QString::fromLatin1(line));
        m_lastCode = reply.code;
        endLater(reply);
        return;
    case SmtpReplyReader::State::Error:
        m_error = m_host + QStringLiteral(": ") + QString::fromLatin1(m_reader.error());
        endLater({});
        return;
    case SmtpReplyReader::State::Incomplete:
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            m_error = m_host + QStringLiteral(": connection closed");
            endLater({});
        }
        return;
    }
}

// The callback is moved out and m_later cleared before the call, so signals raised inside done
// find no pending read, and done may start another one.
void SmtpSession::endLater(const SmtpReply& reply)
{
    m_laterTimer.stop();
    const auto done = std::move(m_later);
    m_later = nullptr;
    if (done)
        done(reply);
}

// This does not wait for the reply; disconnectFromHost closes only after the QUIT bytes are
// written.
void SmtpSession::quitLater()
{
    if (m_socket.state() == QAbstractSocket::ConnectedState) {
        m_socket.write("QUIT\r\n");
        m_socket.disconnectFromHost();
    } else {
        m_socket.abort();
    }
}

// A failed send returns an empty reply and sets the last code to 0.
SmtpReply SmtpSession::command(const QByteArray& line)
{
    if (!sendRaw(line + "\r\n")) {
        m_lastCode = 0;
        return {};
    }
    return readReply();
}

// Only code 220 lets the handshake start. Extra CA certificates are added to the system ones only
// when some are set. The peer name is the mail host's name, and the handshake is bounded by the
// time-out.
bool SmtpSession::startTls(const QString& host)
{
    const SmtpReply r = command("STARTTLS");
    if (r.code != 220)
        return false;
    // What came in the clear after the go-ahead was not sent by the server we are about to verify
    // (or the server does not follow the protocol); read after the handshake, it would pass for the
    // answer to a later command. Nothing of it is used: the session ends.
    QByteArray early = m_reader.takeUnread();
    early += m_socket.read(m_socket.bytesAvailable());
    if (!early.isEmpty()) {
        m_error = m_host + QStringLiteral(": %1 bytes received after \"%2\" and before the TLS handshake "
                                          "(\"%3\"); not continuing")
                               .arg(early.size())
                               .arg(QString::fromLatin1(r.lastLine().left(80)),
                                    QString::fromLatin1(early.left(80).simplified()));
        m_lastCode = 0;
        m_socket.abort();
        return false;
    }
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

// Blocks for the QUIT reply only while connected, then aborts in every case.
void SmtpSession::quit()
{
    if (m_socket.state() == QAbstractSocket::ConnectedState) {
        if (sendRaw("QUIT\r\n"))
            readReply();
    }
    m_socket.abort();
}

} // namespace nv::ip
