// A Unix stream socket between two processes of this machine: how NvSocket hands a client's
// connection over to the server of the client's class (the connection's descriptor travels with the
// bytes, SCM_RIGHTS). Blocking operations with time limits, like TcpSocket. peerUid() is the kernel's
// record of who is at the other end (SO_PEERCRED), which the peer cannot forge: both ends take
// descriptors only from a process of their own user.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace nv::com {

class LocalSocket
{
public:
    enum : qsizetype
    {
        Closed = 0,
        Error = -1,
        TimedOut = -2
    };

    LocalSocket() = default;
    explicit LocalSocket(int fd);
    ~LocalSocket();
    LocalSocket(LocalSocket&& other) noexcept;
    LocalSocket& operator=(LocalSocket&& other) noexcept;
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    // Connects to the socket at `path`; an invalid socket on failure, with the reason in *error.
    static LocalSocket connectTo(const QString& path, int timeoutMs, QString* error);

    bool isValid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // The user and process at the other end, from the kernel; -1 when unknown.
    qint64 peerUid() const;
    qint64 peerPid() const;

    // Writes all of `bytes`, with `descriptor` (-1: none) attached to the first of them; a peer that
    // takes nothing for `timeoutMs` fails the write.
    bool sendAll(const QByteArray& bytes, int descriptor, int timeoutMs);
    // Reads what is there, waiting at most `timeoutMs` (-1: no limit): the number of bytes, or Closed,
    // Error or TimedOut. A descriptor that came with them is stored in *descriptor when it is given and
    // holds -1; every other descriptor that came is closed at once.
    qsizetype receive(char* buffer, qsizetype size, int timeoutMs, int* descriptor = nullptr);

    void shutdown();
    void close();

private:
    int m_fd = -1;
};

} // namespace nv::com
