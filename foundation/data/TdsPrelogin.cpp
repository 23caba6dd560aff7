// The pre-login check of a SQL Server; see TdsPrelogin.h.
#include "foundation/data/TdsPrelogin.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QtEndian>

namespace nv {

namespace {

// The TDS packet header: type, status, length (big-endian, header included), channel, packet
// number, window.
constexpr int HeaderSize = 8;
constexpr char PreloginType = 0x12;
constexpr char ReplyType = 0x04;
constexpr char EndOfMessage = 0x01;
// Pre-login options: a list of (token, offset, length) ended by 0xFF, then the values.
constexpr quint8 VersionOption = 0x00;
constexpr quint8 EncryptionOption = 0x01;
constexpr quint8 InstanceOption = 0x02;
constexpr quint8 ThreadIdOption = 0x03;
constexpr quint8 MarsOption = 0x04;
constexpr quint8 OptionsEnd = 0xFF;
constexpr char EncryptNotSupported = 0x02;
// A pre-login answer is a few dozen bytes; a server's largest packet is 32 KB.
constexpr int MaxPacket = 32768;

QString where(const QString& host, quint16 port)
{
    return QStringLiteral("%1 port %2").arg(host).arg(port);
}

QString duration(int ms)
{
    return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

// Reads exactly `size` bytes before the deadline. False at the deadline or when the server closed.
bool readExactly(QTcpSocket& socket, qsizetype size, const QDeadlineTimer& deadline, QByteArray* out,
                 bool* closed)
{
    while (out->size() < size) {
        if (socket.bytesAvailable() > 0) {
            out->append(socket.read(size - out->size()));
            continue;
        }
        if (socket.state() != QAbstractSocket::ConnectedState) {
            *closed = true;
            return false;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        if (!socket.waitForReadyRead(int(left)) && socket.bytesAvailable() == 0) {
            if (socket.state() != QAbstractSocket::ConnectedState ||
                socket.error() == QAbstractSocket::RemoteHostClosedError) {
                *closed = true;
                return false;
            }
            if (deadline.hasExpired())
                return false;
        }
    }
    return true;
}

// The pre-login request (a whole TDS packet).
QByteArray request()
{
    struct Option
    {
        quint8 token;
        QByteArray value;
    };
    // Client version 0 (none claimed), no encryption, the default instance, no thread id, no MARS.
    const Option options[] = {
        {VersionOption, QByteArray(6, '\0')},  {EncryptionOption, QByteArray(1, EncryptNotSupported)},
        {InstanceOption, QByteArray(1, '\0')}, {ThreadIdOption, QByteArray(4, '\0')},
        {MarsOption, QByteArray(1, '\0')},
    };
    const int listSize = int(std::size(options)) * 5 + 1;
    QByteArray list;
    QByteArray values;
    for (const Option& option : options) {
        list.append(char(option.token));
        char field[4];
        qToBigEndian<quint16>(quint16(listSize + values.size()), field);
        qToBigEndian<quint16>(quint16(option.value.size()), field + 2);
        list.append(field, 4);
        values.append(option.value);
    }
    list.append(char(OptionsEnd));
    const QByteArray body = list + values;

    QByteArray packet(HeaderSize, '\0');
    packet[0] = PreloginType;
    packet[1] = EndOfMessage;
    qToBigEndian<quint16>(quint16(HeaderSize + body.size()), packet.data() + 2);
    packet[6] = 1; // the first packet of the message
    return packet + body;
}

// True when `packet` (a whole TDS packet: header and body) is a pre-login answer.
bool isAnswer(const QByteArray& packet)
{
    if (packet.size() < HeaderSize || packet[0] != ReplyType)
        return false;
    const int length = qFromBigEndian<quint16>(packet.constData() + 2);
    if (length != packet.size())
        return false;
    const QByteArray body = packet.mid(HeaderSize);
    bool version = false;
    for (qsizetype at = 0;; at += 5) {
        if (at >= body.size())
            return false; // no end of the option list
        if (quint8(body[at]) == OptionsEnd)
            return version;
        if (at + 5 > body.size())
            return false;
        const int offset = qFromBigEndian<quint16>(body.constData() + at + 1);
        const int size = qFromBigEndian<quint16>(body.constData() + at + 3);
        if (offset + size > body.size())
            return false;
        if (quint8(body[at]) == VersionOption)
            version = size >= 6;
    }
}

} // namespace

bool TdsPrelogin::check(const QString& host, quint16 port, int timeoutMs, QString* error)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
        *error =
            socket.error() == QAbstractSocket::SocketTimeoutError
                ? QStringLiteral("%1 did not take the connection within %2")
                      .arg(where(host, port), duration(timeoutMs))
                : QStringLiteral("cannot connect to %1: %2").arg(where(host, port), socket.errorString());
        return false;
    }
    socket.write(request());
    socket.waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 1)));
    QByteArray packet;
    bool closed = false;
    bool read = readExactly(socket, HeaderSize, deadline, &packet, &closed);
    if (read && packet[0] == ReplyType) {
        const int length = qFromBigEndian<quint16>(packet.constData() + 2);
        if (length > HeaderSize && length <= MaxPacket)
            read = readExactly(socket, length, deadline, &packet, &closed);
    }
    socket.abort();
    if (read && isAnswer(packet))
        return true;
    if (!packet.isEmpty())
        *error = QStringLiteral("%1 answered the login with something that is not a SQL Server's answer")
                     .arg(where(host, port));
    else if (closed)
        *error =
            QStringLiteral("%1 closed the connection without answering the login").arg(where(host, port));
    else
        *error = QStringLiteral("%1 took the connection but did not answer the login within %2 (the server "
                                "does not respond)")
                     .arg(where(host, port), duration(timeoutMs));
    return false;
}

} // namespace nv
