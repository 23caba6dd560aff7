// A small HTTP/1.1 server for tests, on 127.0.0.1 with a port the kernel picks, serving from a
// thread of its own so that code under test may block its caller (and the caller's event loop)
// while it waits for a reply.
//
// Replies are scripted: queued replies are used in order, one per request; when the queue is
// empty a handler (if set) answers, else the default reply (404). Every request is recorded with
// its method, target, header fields and body. A reply can be compressed with gzip, stalled before
// or during its body, cut off (the connection closed after part of it), announce another length
// than it sends, or be as large as a test wants.
//
// Connections are kept alive as HTTP/1.1 clients expect; each connection has its own thread, so a
// client that holds one connection open and opens another is still served. stop() (also run by
// the destructor) closes every connection, including stalled ones, and joins all threads.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nv::test {

struct HttpRequest
{
    QByteArray method;  // "GET", "POST", ...
    QByteArray target;  // as sent: "/path?query" (or an absolute URL through a proxy)
    QByteArray version; // "HTTP/1.1"
    QList<QPair<QByteArray, QByteArray>> headers; // in the order sent, names as sent
    QByteArray body;

    // The first field of that name (ignoring case), trimmed; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // target up to the '?'.
    QByteArray path() const;
};

struct HttpReply
{
    int status = 200;
    QByteArray reason; // empty: a standard phrase for the status
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    bool gzip = false;           // send the body gzip-compressed with "Content-Encoding: gzip"
    int delayMs = 0;             // wait this long before sending anything
    int stallAfterHeadersMs = 0; // after the header block, wait this long before the body
    qint64 cutAfterBytes = -1;   // >= 0: send only this many bytes of the whole reply, then close
    qint64 contentLength = -1;   // >= 0: announce this length instead of the body's
    bool closeAfter = false;     // "Connection: close" and close after the reply

    static HttpReply text(const QByteArray& body, int status = 200);
};

class LoopbackHttpServer
{
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    // Listens at once; a failure to listen is reported as a test failure and port() is 0.
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    quint16 port() const { return m_port; }
    // "127.0.0.1:<port>".
    QString hostPort() const;
    // "http://127.0.0.1:<port>" + path (path should start with '/').
    QString url(const QString& path = QStringLiteral("/")) const;

    void queueReply(const HttpReply& reply);
    void setHandler(Handler handler);
    void setDefaultReply(const HttpReply& reply);

    // Requests received so far, in arrival order (complete requests only).
    QList<HttpRequest> requests() const;
    int requestCount() const;
    void clearRequests();
    // Waits until at least `count` requests have arrived; false on time-out.
    bool waitForRequests(int count, int timeoutMs) const;
    // Connections accepted so far.
    int connectionCount() const;

    // Bodies larger than this are refused with 413 and the connection closed.
    void setMaxRequestBody(qint64 bytes) { m_maxBody = bytes; }

    void stop();

private:
    void acceptLoop();
    void serveConnection(int fd);
    HttpReply replyFor(const HttpRequest& request);
    bool sendReply(int fd, const HttpReply& reply, bool& keepAlive);
    bool sleepUnlessStopped(int ms) const;

    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<qint64> m_maxBody{64 * 1024 * 1024};
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<std::thread> m_connectionThreads;
    std::vector<int> m_connectionFds;
    QList<HttpReply> m_queue;
    Handler m_handler;
    HttpReply m_defaultReply;
    QList<HttpRequest> m_requests;
    int m_connections = 0;
};

// gzip (RFC 1952) and its inverse, for tests that build or check compressed bodies.
QByteArray GzipCompress(const QByteArray& data);
QByteArray GzipDecompress(const QByteArray& data);

} // namespace nv::test
