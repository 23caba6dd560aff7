// ICMP echo over kernel sockets or the system's ping; see SystemEchoProber.h.
#include "ipserver/SystemEchoProber.h"

#include "ipserver/IpServerLog.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace nv::ip {

namespace {

// The ways to send an echo, in the order choice() tries them; None means no way was found, and
// then every echo returns nothing.
enum class Way
{
    PingSocket,
    RawSocket,
    Program,
    None
};

// The way chosen for this process, with the reasons each way failed; why stays empty whenever a
// way works.
struct Choice
{
    Way way = Way::None;
    QString why;
};

// The Internet checksum over the bytes read as big-endian 16-bit words. An odd last byte counts as
// the high byte of a word whose low byte is 0. Carries out of 16 bits are folded back in until
// none are left, and the result is the one's complement. For example, a sum of 0x1FFFE folds to
// 0xFFFF and returns 0x0000.
quint16 checksum(const unsigned char* data, size_t len)
{
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += quint32(data[i] << 8 | data[i + 1]);
    if (len & 1)
        sum += quint32(data[len - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

int openSocket(Way way)
{
    // A ping socket is a datagram socket and the other a raw one, both for ICMP. SOCK_CLOEXEC
    // keeps the descriptor out of any program this process starts.
    return ::socket(AF_INET, (way == Way::PingSocket ? SOCK_DGRAM : SOCK_RAW) | SOCK_CLOEXEC, IPPROTO_ICMP);
}

const Choice& choice()
{
    // The static's initialiser runs once per process, on the first call and thread-safe in C++11,
    // so the probe sockets are opened and the warning is logged only once.
    static Choice c = [] {
        Choice r;
        QStringList reasons;
        for (Way w : {Way::PingSocket, Way::RawSocket}) {
            // A probe socket is opened only to learn whether the kernel allows it, and is closed
            // at once; each echo opens its own.
            const int fd = openSocket(w);
            if (fd >= 0) {
                ::close(fd);
                r.way = w;
                return r;
            }
            reasons << QStringLiteral("%1: %2").arg(w == Way::PingSocket ? "ping socket" : "raw socket",
                                                    QString::fromLocal8Bit(std::strerror(errno)));
        }
        // The program is only looked up on the path here, not run; whether it can send is learnt
        // per echo.
        if (!QStandardPaths::findExecutable(QStringLiteral("ping")).isEmpty()) {
            r.way = Way::Program;
            return r;
        }
        reasons << QStringLiteral("no \"ping\" program on the path");
        r.why = reasons.join(QStringLiteral("; "));
        qCWarning(lcIpServer).noquote().nospace()
            << "ICMP echo is not possible on this machine (" << r.why << "); every echo counts as unanswered";
        return r;
    }();
    return c;
}

std::optional<EchoReply> socketEcho(Way way, const QString& address, const QByteArray& payload, int timeoutMs)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // inet_pton accepts only a dotted IPv4 address and returns 1 on success, so a host name or
    // malformed text ends the echo with nothing sent.
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &to.sin_addr) != 1)
        return std::nullopt;
    const int fd = openSocket(way);
    if (fd < 0)
        return std::nullopt;
    // Shared by all threads and echoes of the process, so concurrent echoes carry different
    // sequence numbers; it wraps from 65535 to 0.
    static std::atomic<quint16> sequence{1};
    const quint16 seq = sequence++;
    // The identifier is the low 16 bits of the process id, and replies are matched against it only
    // on the raw socket.
    const quint16 ident = quint16(::getpid());
    QByteArray packet(8, '\0');
    packet[0] = char(ICMP_ECHO);
    packet[4] = char(ident >> 8);
    packet[5] = char(ident & 0xff);
    packet[6] = char(seq >> 8);
    packet[7] = char(seq & 0xff);
    packet += payload;
    // The checksum is computed while bytes 2 and 3 are still zero, then written into them high
    // byte first.
    const quint16 sum =
        checksum(reinterpret_cast<const unsigned char*>(packet.constData()), size_t(packet.size()));
    packet[2] = char(sum >> 8);
    packet[3] = char(sum & 0xff);

    QElapsedTimer clock;
    clock.start();
    if (::sendto(fd, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    EchoReply reply;
    for (;;) {
        // The remaining time is recomputed on each pass, so skipped packets never stretch the wait
        // past timeoutMs.
        const int left = timeoutMs - int(clock.elapsed());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            break;
        unsigned char buf[1500];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // A failed or empty receive is skipped, not taken as the end; the loop still ends when the
        // time runs out.
        if (n <= 0)
            continue;
        size_t offset = 0;
        if (way == Way::RawSocket) {
            // The header length is the low nibble of the first byte in 32-bit words, so 0x45 gives
            // 20 bytes.
            offset = size_t(buf[0] & 0x0f) * 4; // the raw socket hands over the IP header too
            // A raw ICMP socket sees every ICMP packet for the host, so only packets from the
            // target address that carry this process's identifier pass on.
            if (size_t(n) < offset + 8 || from.sin_addr.s_addr != to.sin_addr.s_addr)
                continue;
            const quint16 gotIdent = quint16(buf[offset + 4] << 8 | buf[offset + 5]);
            if (gotIdent != ident)
                continue;
        } else if (size_t(n) < 8) {
            continue;
        }
        const unsigned char* icmp = buf + offset;
        const quint16 gotSeq = quint16(icmp[6] << 8 | icmp[7]);
        // Only an echo reply with this echo's sequence number counts; on the ping socket this is
        // the only filter.
        if (icmp[0] != ICMP_ECHOREPLY || gotSeq != seq)
            continue;
        reply.replied = true;
        reply.timeMs = int(clock.elapsed());
        // The data is what follows the 8-byte ICMP header: the echoed payload as received.
        reply.data = QByteArray(reinterpret_cast<const char*>(icmp + 8), qsizetype(size_t(n) - offset - 8));
        reply.bytes = int(reply.data.size());
        break;
    }
    ::close(fd);
    if (!reply.replied)
        reply.timeMs = std::max(1, int(clock.elapsed()));
    return reply;
}

std::optional<EchoReply> programEcho(const QString& address, const QByteArray& payload, int timeoutMs)
{
    // Only four plain decimal numbers can reach the program's argument list; anything else yields
    // nothing sent.
    if (!isDottedIpv4(address))
        return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    QProcess ping;
    // ping's -W takes whole seconds, so the time-out is rounded up with a minimum of 1: 1500 ms
    // gives 2, and 0 ms gives 1.
    const int seconds = std::max(1, (timeoutMs + 999) / 1000);
    ping.start(QStringLiteral("ping"),
               {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                QString::number(seconds), QStringLiteral("-s"), QString::number(payload.size()), address});
    // Two extra seconds cover starting the program and the rounded-up wait. When even that passes,
    // the program is killed and reaped for up to a second.
    if (!ping.waitForFinished(timeoutMs + 2000)) {
        ping.kill();
        ping.waitForFinished(1000);
    }
    EchoReply reply;
    const QString out = QString::fromLocal8Bit(ping.readAllStandardOutput());
    // This reads a line such as "64 bytes from host: icmp_seq=1 ttl=64 time=0.42 ms": group 1 is
    // 64 and group 2 is 0.42.
    const auto m =
        QRegularExpression(QStringLiteral("(\\d+) bytes from [^:]*:.*time[=<]([0-9.]+)")).match(out);
    if (ping.exitStatus() == QProcess::NormalExit && ping.exitCode() == 0 && m.hasMatch()) {
        reply.replied = true;
        // The fraction is dropped, so 0.42 ms becomes 0.
        reply.timeMs = int(m.captured(2).toDouble());
        // The printed count includes the 8-byte ICMP header, so 64 becomes 56 payload bytes.
        reply.bytes = std::max(0, m.captured(1).toInt() - 8);
        reply.data = payload; // the program checks the echoed data itself
    } else {
        reply.timeMs = std::max(1, int(clock.elapsed()));
    }
    return reply;
}

} // namespace

bool isDottedIpv4(const QString& host)
{
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& p : parts) {
        // "061" is 49 to readers that take a leading zero as octal, 61 to others: neither is safe.
        if (p.isEmpty() || p.size() > 3 || (p.size() > 1 && p[0] == QLatin1Char('0')))
            return false;
        for (const QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

// Returns the label of the chosen way. `why` gets the joined reasons when none works and is
// emptied otherwise.
QString SystemEchoProber::Method(QString* why)
{
    const Choice& c = choice();
    if (why)
        *why = c.why;
    switch (c.way) {
    case Way::PingSocket:
        return QStringLiteral("ping socket");
    case Way::RawSocket:
        return QStringLiteral("raw socket");
    case Way::Program:
        return QStringLiteral("ping program");
    case Way::None:
        break;
    }
    return {};
}

std::optional<EchoReply> SystemEchoProber::echo(const QString& address, const QByteArray& payload,
                                                int timeoutMs)
{
    // choice() returns the same cached result on every call, so calling it twice here costs no new
    // probe.
    switch (choice().way) {
    case Way::PingSocket:
    case Way::RawSocket:
        return socketEcho(choice().way, address, payload, timeoutMs);
    case Way::Program:
        return programEcho(address, payload, timeoutMs);
    case Way::None:
        break;
    }
    return std::nullopt;
}

} // namespace nv::ip
