// A scripted SMTP server for tests on 127.0.0.1 with a port the kernel picks, on a thread of its
// own (the mail client under test blocks its caller). It sends the greeting, then answers each line
// the client sends through the reply function; an empty answer means staying silent (to test
// time-outs). Lines between a 354 answer and the lone "." are recorded but not answered. Every line
// is recorded in arrival order, over all connections.
#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace nv::test {

class ScriptedSmtpServer
{
public:
    using Reply = std::function<QByteArray(const QByteArray& line)>;

    ScriptedSmtpServer();
    ~ScriptedSmtpServer();
    ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
    ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

    quint16 port() const { return m_port; }
    void setReply(Reply reply);
    void setGreeting(const QByteArray& greeting);
    QList<QByteArray> lines() const;
    int connectionCount() const { return m_connections; }
    // Every byte received, over all connections: also what never made a line (a TLS handshake).
    qint64 bytesReceived() const { return m_bytesReceived; }

private:
    void run();
    void serve(int fd);

    int m_fd = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<qint64> m_bytesReceived{0};
    mutable std::mutex m_mutex;
    Reply m_reply;
    QByteArray m_greeting = "220 test ready\r\n";
    QList<QByteArray> m_lines;
};

} // namespace nv::test
