// Scripted SMTP server for tests; see ScriptedSmtpServer.h. One connection at a time, which is how
// the mail client talks.
#include "tests/support/ScriptedSmtpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace nv::test {

ScriptedSmtpServer::ScriptedSmtpServer()
{
    // SOCK_CLOEXEC keeps programs the test starts from inheriting the listening socket.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // sin_port is left zero by the value-initialised address, so bind takes any free port and
    // getsockname reads back which one. On any failure no thread starts and m_port stays 0, so the
    // test fails but the object can still be destroyed.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 8) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ADD_FAILURE() << "ScriptedSmtpServer: cannot listen on 127.0.0.1: " << std::strerror(errno);
        return;
    }
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
}

ScriptedSmtpServer::~ScriptedSmtpServer()
{
    // The stop flag is set before shutdown so that run() and serve() leave their loops within one
    // 100 ms poll. The join comes before close so the thread never polls a descriptor that has
    // already been closed.
    m_stop = true;
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void ScriptedSmtpServer::setReply(Reply reply)
{
    std::lock_guard l(m_mutex);
    m_reply = std::move(reply);
}

void ScriptedSmtpServer::setGreeting(const QByteArray& greeting)
{
    std::lock_guard l(m_mutex);
    m_greeting = greeting;
}

QList<QByteArray> ScriptedSmtpServer::lines() const
{
    std::lock_guard l(m_mutex);
    return m_lines;
}

void ScriptedSmtpServer::run()
{
    while (!m_stop) {
        // The 100 ms time-out bounds how long the loop takes to notice m_stop when no client
        // connects.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        ++m_connections;
        // serve() blocks this loop, so only one client is served at a time; later clients wait in
        // the backlog of 8 until the current one disconnects.
        serve(c);
        ::close(c);
    }
}

void ScriptedSmtpServer::serve(int c)
{
    QByteArray greeting;
    {
        std::lock_guard l(m_mutex);
        greeting = m_greeting;
    }
    ::send(c, greeting.constData(), size_t(greeting.size()), MSG_NOSIGNAL);
    QByteArray buf;
    bool inData = false;
    while (!m_stop) {
        pollfd p{c, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready == 0)
            continue;
        if (ready < 0)
            return;
        char tmp[4096];
        const ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
        // 0 means the client closed and a negative value is an error; either way run() closes the
        // socket and accepts the next client.
        if (n <= 0)
            return;
        m_bytesReceived += n;
        buf.append(tmp, int(n));
        qsizetype eol;
        // Only CRLF ends a line, so a partial line or a bare LF stays in buf until more bytes
        // arrive.
        while ((eol = buf.indexOf("\r\n")) >= 0) {
            const QByteArray line = buf.left(eol);
            buf.remove(0, eol + 2);
            Reply reply;
            {
                std::lock_guard l(m_mutex);
                m_lines << line;
                // The reply function is copied here and called after the lock is released, so it
                // may itself call lines() or setReply() without deadlocking on m_mutex.
                reply = m_reply;
            }
            QByteArray answer;
            // While in data mode, body lines are recorded but get no answer; only the lone "."
            // ends data mode and is answered.
            if (inData) {
                if (line == ".") {
                    inData = false;
                    answer = reply ? reply(line) : QByteArray("250 ok\r\n");
                }
            } else {
                answer = reply ? reply(line) : QByteArray("250 ok\r\n");
                // A reply of "354 go on\r\n" to DATA switches to data mode. The default "250 ok"
                // never does, so without a reply function data mode never begins.
                inData = answer.startsWith("354");
            }
            if (!answer.isEmpty())
                ::send(c, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
        }
    }
}

} // namespace nv::test
