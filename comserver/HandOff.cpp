// The hand-off message; see HandOff.h.
#include "comserver/HandOff.h"

#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace nv::com {

namespace {

// The four bytes every hand-off starts with; read() refuses any stream whose first four bytes
// differ, before trusting any length in the header.
constexpr char kMagic[4] = {'N', 'V', 'H', 'O'};

} // namespace

// Builds the 22-byte header (magic 0–3, version 4, frame limit 5–8, frame time 9–12, address
// length 13–14, read-ahead length 15–18, class id length 19, registry length 20–21), then appends
// the four parts in the order read() slices them back.
QByteArray HandOff::encode() const
{
    // Cut to the caps read() enforces, so each length fits its field: at most 256 fits the 2-byte
    // field and at most 64 fits the single byte.
    const QByteArray address = clientAddress.toUtf8().left(MaxAddressBytes);
    const QByteArray clsidBytes = clsid.toUtf8().left(MaxClsidBytes);
    // A path cut short would name another file: an over-long one goes empty, which no server accepts.
    QByteArray registryBytes = registry.toUtf8();
    if (registryBytes.size() > MaxRegistryBytes)
        registryBytes.clear();
    // Left uninitialized because every one of the 22 bytes is written below.
    QByteArray bytes(HeaderBytes, Qt::Uninitialized);
    char* p = bytes.data();
    std::copy(std::begin(kMagic), std::end(kMagic), p);
    p[4] = char(Version);
    qToLittleEndian<quint32>(maxFrameBytes, p + 5);
    qToLittleEndian<quint32>(quint32(frameMs), p + 9);
    qToLittleEndian<quint16>(quint16(address.size()), p + 13);
    qToLittleEndian<quint32>(quint32(received.size()), p + 15);
    p[19] = char(clsidBytes.size());
    qToLittleEndian<quint16>(quint16(registryBytes.size()), p + 20);
    // The order here must match the slicing in read(): address, class id, registry path, then the
    // bytes read ahead.
    return bytes + address + clsidBytes + registryBytes + received;
}

bool HandOff::read(LocalSocket& socket, int timeoutMs, std::uint32_t ownMaxFrameBytes, HandOff* handOff,
                   int* descriptor, QString* error)
{
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole message: each receive gets only what is left, so with timeoutMs
    // 1000 and a header that took 700 ms, the rest must come within 300 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int fd = -1;
    // Every failure goes through here, so a descriptor that already came is closed and never leaks
    // out of a failed hand-off.
    auto fail = [&](const QString& why) {
        if (fd >= 0)
            ::close(fd);
        *error = why;
        return false;
    };
    // Reads exactly `size` bytes into `into`, taking the descriptor from whichever read brings it.
    auto readExactly = [&](char* into, qsizetype size) -> QString {
        qsizetype got = 0;
        while (got < size) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // With no time left the wait is 0, so only bytes already waiting are taken. Passing
            // &fd keeps the first descriptor from whichever read brings it; receive() closes any
            // later ones.
            const qsizetype n = socket.receive(into + got, size - got, left > 0 ? int(left) : 0, &fd);
            if (n == LocalSocket::TimedOut)
                return QStringLiteral("the hand-off was not complete within %1 ms (%2 of %3 bytes)")
                    .arg(timeoutMs)
                    .arg(got)
                    .arg(size);
            // Any other non-positive result means the stream ended or failed; the count reached so
            // far goes into the reason.
            if (n <= 0)
                return QStringLiteral("the hand-off ended after %1 of %2 bytes").arg(got).arg(size);
            got += n;
        }
        return QString();
    };
    char header[HeaderBytes];
    // The header comes first because its lengths size the rest of the message.
    if (const QString why = readExactly(header, HeaderBytes); !why.isEmpty())
        return fail(why);
    if (!std::equal(std::begin(kMagic), std::end(kMagic), header))
        return fail(QStringLiteral("not a hand-off message"));
    if (std::uint8_t(header[4]) != Version)
        return fail(QStringLiteral("hand-off version %1; this server speaks %2")
                        .arg(std::uint8_t(header[4]))
                        .arg(Version));
    HandOff h;
    h.maxFrameBytes = qFromLittleEndian<quint32>(header + 5);
    h.frameMs = int(qFromLittleEndian<quint32>(header + 9));
    const quint16 addressBytes = qFromLittleEndian<quint16>(header + 13);
    const quint32 receivedBytes = qFromLittleEndian<quint32>(header + 15);
    const int clsidBytes = std::uint8_t(header[19]);
    const quint16 registryBytes = qFromLittleEndian<quint16>(header + 20);
    // frameMs comes from 32 bits cast to int, so a value above the int range turns negative and is
    // refused here too.
    if (h.maxFrameBytes < 16 || h.frameMs <= 0)
        return fail(
            QStringLiteral("hand-off with frame limits %1 bytes, %2 ms").arg(h.maxFrameBytes).arg(h.frameMs));
    if (addressBytes > MaxAddressBytes)
        return fail(QStringLiteral("hand-off with a client address of %1 bytes").arg(addressBytes));
    if (clsidBytes > MaxClsidBytes || registryBytes > MaxRegistryBytes)
        return fail(QStringLiteral("hand-off with a class id of %1 bytes and a registry path of %2 bytes")
                        .arg(clsidBytes)
                        .arg(registryBytes));
    // One frame of the limit with its header, and one read behind it.
    const quint64 limit = std::min(h.maxFrameBytes, ownMaxFrameBytes);
    // Example: sender limit 1 MiB, own limit 65536 gives a cap of 65536 + 4 + 65536 = 131076
    // bytes. Zero is refused because the read-ahead always carries the Create frame.
    if (quint64(receivedBytes) > limit + 4 + MaxReadAhead || receivedBytes == 0)
        return fail(QStringLiteral("hand-off with %1 bytes read ahead; the frame limit is %2")
                        .arg(receivedBytes)
                        .arg(h.maxFrameBytes));
    // The names together are at most 256 + 64 + 4096 bytes, and the read-ahead is already capped,
    // so this buffer stays bounded.
    const qsizetype namesBytes = qsizetype(addressBytes) + clsidBytes + registryBytes;
    QByteArray rest(namesBytes + qsizetype(receivedBytes), Qt::Uninitialized);
    if (const QString why = readExactly(rest.data(), rest.size()); !why.isEmpty())
        return fail(why);
    // Checked only after the whole message, since the descriptor may arrive with any of the reads.
    if (fd < 0)
        return fail(QStringLiteral("hand-off without a client connection attached"));
    // Slices in the order encode() appended, using the header's lengths.
    h.clientAddress = QString::fromUtf8(rest.left(addressBytes));
    h.clsid = QString::fromUtf8(rest.mid(addressBytes, clsidBytes));
    h.registry = QString::fromUtf8(rest.mid(addressBytes + clsidBytes, registryBytes));
    h.received = rest.mid(namesBytes);
    *handOff = std::move(h);
    *descriptor = fd;
    return true;
}

} // namespace nv::com
