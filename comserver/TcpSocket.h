// A connected TCP socket for the call layer's threads: blocking operations with time limits, no
// event loop needed, so a connection can be served by a thread of its own. TCP_NODELAY is set, since
// every message is a small request that waits for its answer, and TCP keep-alive (first probe after
// 60 s idle, then every 10 s, 6 probes), so a peer gone without a close is noticed within about two
// minutes on both sides of the relay and in the servers. shutdown() may be called from any thread
// to wake a thread blocked in receive(); the descriptor is closed only by the destructor or close().
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace nv::com {

class TcpSocket
{
public:
    enum : qsizetype
    {
        Closed = 0,
        Error = -1,
        TimedOut = -2
    };

    static constexpr int KeepAliveIdleS = 60;
    static constexpr int KeepAliveIntervalS = 10;
    static constexpr int KeepAliveCount = 6;

    TcpSocket() = default;
    explicit TcpSocket(int fd);
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Resolves `host` (name or address) and connects, giving up after `timeoutMs`. An invalid
    // socket on failure, with the reason in *error.
    static TcpSocket connectTo(const QString& host, std::uint16_t port, int timeoutMs, QString* error);

    bool isValid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Reads what is there, waiting at most `timeoutMs` (-1: no limit, or the receive time limit
    // below when one is set). Bytes read, or Closed (the peer closed), Error or TimedOut.
    qsizetype receive(char* buffer, qsizetype size, int timeoutMs);
    // Bounds every receive() without a time of its own to `ms` (SO_RCVTIMEO), so a thread can block
    // in the read itself, with no poll() before it, and still look up now and then. False when the
    // system refuses.
    bool setReceiveTimeLimit(int ms);

    // Writes all bytes of both parts (one frame: header and payload) or fails; a peer that takes
    // nothing for `timeoutMs` (-1: no limit) fails the write.
    bool sendAll(const QByteArray& first, const QByteArray& second, int timeoutMs);
    bool sendAll(const QByteArray& bytes, int timeoutMs) { return sendAll(bytes, QByteArray(), timeoutMs); }
    // Writes what the socket takes now, without waiting: the number of bytes written (0 when it takes
    // none), or Error.
    qsizetype sendNow(const QByteArray& first, const QByteArray& second);

    void shutdown();
    void close();

    // "address:port" of the peer, for messages.
    QString peerText() const;
    std::uint16_t localPort() const;

private:
    int m_fd = -1;
};

} // namespace nv::com
