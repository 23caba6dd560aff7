// Loopback HTTP server for tests; see LoopbackHttpServer.h.
//
// Plain POSIX sockets and threads, no Qt event loop: the server must answer while the test's own
// thread is blocked inside the code under test. Every blocking wait polls the connection together
// with one end of a pipe that stop() writes to, so stop() ends stalls and idle keep-alive
// connections at once.
#include "tests/support/LoopbackHttpServer.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace nv::test {

namespace {

// The longest header block accepted; a longer one is answered with 431 and closed.
constexpr int MaxHeaderBytes = 64 * 1024;

// Supplies the status-line phrase when a reply sets no `reason`; any code not listed gets
// "Status".
QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

// Names match case-insensitively and the first match wins. A missing header returns an empty
// array, just like an empty one; hasHeader tells the two apart.
QByteArray HttpRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool HttpRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray HttpRequest::path() const
{
    const int q = target.indexOf('?');
    // Drops the query string, e.g. "/a?b=1" gives "/a"; a target with no '?' is returned whole.
    return q < 0 ? target : target.left(q);
}

HttpReply HttpReply::text(const QByteArray& body, int status)
{
    HttpReply r;
    r.status = status;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
    return r;
}

LoopbackHttpServer::LoopbackHttpServer()
{
    m_defaultReply = HttpReply::text("not found", 404);
    // If the pipe cannot be made, the constructor records a test failure and returns with no
    // listening socket and no accept thread.
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "LoopbackHttpServer: pipe: " << std::strerror(errno);
        return;
    }
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname reads the chosen one back into
    // `addr`.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listenFd, 64) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ADD_FAILURE() << "LoopbackHttpServer: cannot listen on 127.0.0.1: " << std::strerror(errno);
        return;
    }
    m_port = ntohs(addr.sin_port);
    // The accept thread starts only after the socket listens and m_port is set.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // stop() joins every thread first, because they all poll m_wakePipe[0]; only then can the pipe
    // be closed.
    stop();
    if (m_wakePipe[0] >= 0)
        ::close(m_wakePipe[0]);
    if (m_wakePipe[1] >= 0)
        ::close(m_wakePipe[1]);
}

QString LoopbackHttpServer::hostPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString LoopbackHttpServer::url(const QString& path) const
{
    return QStringLiteral("http://") + hostPort() + path;
}

void LoopbackHttpServer::queueReply(const HttpReply& reply)
{
    std::lock_guard lock(m_mutex);
    // Queued replies go before the handler and the default reply, one per request in FIFO order
    // (see replyFor).
    m_queue.append(reply);
}

void LoopbackHttpServer::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void LoopbackHttpServer::setDefaultReply(const HttpReply& reply)
{
    std::lock_guard lock(m_mutex);
    m_defaultReply = reply;
}

QList<HttpRequest> LoopbackHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int LoopbackHttpServer::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_requests.size());
}

void LoopbackHttpServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

bool LoopbackHttpServer::waitForRequests(int count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // serveConnection notifies m_arrived after each request it records. Because the predicate is
    // checked under the lock, a request that arrived before the wait still counts. The result is
    // false on timeout.
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= count; });
}

int LoopbackHttpServer::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

void LoopbackHttpServer::stop()
{
    // The exchange makes stop() run only once: the destructor's call after an explicit stop
    // returns at once.
    if (m_stopping.exchange(true))
        return;
    if (m_wakePipe[1] >= 0) {
        const char c = 'x';
        // This byte is never read, so the read end stays readable. Every current and later poll on
        // it, in the accept loop and in every connection thread, wakes up.
        [[maybe_unused]] auto n = ::write(m_wakePipe[1], &c, 1);
    }
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // The thread list is swapped out under the lock and joined outside it. A connection thread
        // locks m_mutex to record a request, so joining while holding the lock could deadlock. The
        // accept thread is already joined, so no thread is added during the swap.
        threads.swap(m_connectionThreads);
    }
    for (auto& t : threads)
        t.join();
    // The listening socket is closed only after the accept thread has exited, so that thread never
    // polls a closed descriptor.
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
}

bool LoopbackHttpServer::sleepUnlessStopped(int ms) const
{
    pollfd p{m_wakePipe[0], POLLIN, 0};
    // A poll on the wake pipe alone works as a sleep that stop() cuts short. The result is true
    // only when the full time has passed without a stop.
    return ::poll(&p, 1, ms) == 0 && !m_stopping;
}

void LoopbackHttpServer::acceptLoop()
{
    while (!m_stopping) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe is checked before the listening socket, so a stop wins even while a
        // connection is waiting to be accepted.
        if (fds[1].revents || m_stopping)
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(m_mutex);
        ++m_connections;
        // Each connection gets its own thread, which closes its descriptor once serveConnection
        // returns, whatever path it took.
        m_connectionThreads.emplace_back([this, fd] {
            serveConnection(fd);
            ::close(fd);
        });
    }
}

void LoopbackHttpServer::serveConnection(int fd)
{
    QByteArray buffer;
    // Reads more bytes into the buffer; false on end of stream, error or stop.
    auto readMore = [&]() -> bool {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            break;
        }
        // A stop takes priority over data that is waiting to be read.
        if (fds[1].revents || m_stopping)
            return false;
        char chunk[16384];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, int(n));
        return true;
    };

    for (;;) {
        int headerEnd;
        // The buffer can already hold the start of the next pipelined request, left over after the
        // previous body.
        while ((headerEnd = buffer.indexOf("\r\n\r\n")) < 0) {
            // The size is checked before each read, so a header block with no blank line gets 431
            // once the buffer passes 64 KiB.
            if (buffer.size() > MaxHeaderBytes) {
                bool keep = false;
                HttpReply r = HttpReply::text("header too large", 431);
                r.closeAfter = true;
                sendReply(fd, r, keep);
                return;
            }
            if (!readMore())
                return;
        }
        HttpRequest req;
        // Each line is trimmed, which drops the CR. A header line with no colon, or one starting
        // with a colon, is ignored.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        buffer.remove(0, headerEnd + 4);
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.target = first.value(1);
        req.version = first.value(2);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        bool tooLarge = false;
        // Chunked transfer takes precedence over Content-Length.
        if (req.header("Transfer-Encoding").toLower().contains("chunked")) {
            for (;;) {
                int eol;
                while ((eol = buffer.indexOf("\r\n")) < 0)
                    if (!readMore())
                        return;
                bool ok = false;
                // The size is hex and any extension after ';' is ignored, e.g. "1a;x=y" gives 26.
                // An unreadable size ends the connection without a reply.
                const qint64 size = buffer.left(eol).split(';').value(0).trimmed().toLongLong(&ok, 16);
                buffer.remove(0, eol + 2);
                if (!ok || size < 0)
                    return;
                // The limit is checked before waiting for the chunk's data.
                if (req.body.size() + size > m_maxBody) {
                    tooLarge = true;
                    break;
                }
                // The `+ 2` covers the CRLF after the chunk data, which is dropped without being
                // checked.
                while (buffer.size() < size + 2)
                    if (!readMore())
                        return;
                req.body.append(buffer.left(int(size)));
                buffer.remove(0, int(size) + 2);
                if (size == 0)
                    break;
            }
        } else {
            // A missing or unparseable Content-Length reads as 0, which means an empty body.
            const qint64 length = req.header("Content-Length").toLongLong();
            if (length > m_maxBody) {
                tooLarge = true;
            } else {
                while (buffer.size() < length)
                    if (!readMore())
                        return;
                req.body = buffer.left(int(length));
                buffer.remove(0, int(length));
            }
        }
        if (tooLarge) {
            bool keep = false;
            HttpReply r = HttpReply::text("body too large", 413);
            r.closeAfter = true;
            sendReply(fd, r, keep);
            return;
        }

        // The handler runs before the request is recorded, so waitForRequests sees a request only
        // after its handler has returned. The reply, with any delay, is sent afterwards.
        const HttpReply reply = replyFor(req);
        {
            std::lock_guard lock(m_mutex);
            m_requests.append(req);
        }
        m_arrived.notify_all();

        // sendReply may still clear keepAlive, for closeAfter or a mismatched contentLength.
        bool keepAlive = req.header("Connection").toLower() != "close" && req.version != "HTTP/1.0";
        if (!sendReply(fd, reply, keepAlive) || !keepAlive)
            return;
    }
}

// The handler is copied out and called without the lock, so it can call server methods that lock
// the mutex, such as requestCount, without a deadlock.
HttpReply LoopbackHttpServer::replyFor(const HttpRequest& request)
{
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue.isEmpty())
            return m_queue.takeFirst();
        if (!m_handler)
            return m_defaultReply;
        handler = m_handler;
    }
    return handler(request);
}

bool LoopbackHttpServer::sendReply(int fd, const HttpReply& reply, bool& keepAlive)
{
    // The delay comes before any byte is sent; a stop during it sends nothing.
    if (reply.delayMs > 0 && !sleepUnlessStopped(reply.delayMs))
        return false;
    const QByteArray body = reply.gzip ? GzipCompress(reply.body) : reply.body;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                      (reply.reason.isEmpty() ? reasonFor(reply.status) : reply.reason) + "\r\n";
    for (const auto& h : reply.headers)
        head += h.first + ": " + h.second + "\r\n";
    if (reply.gzip)
        head += "Content-Encoding: gzip\r\n";
    // contentLength lets a reply announce a length other than its body's. With gzip the real
    // length is that of the compressed body.
    head += "Content-Length: " +
            QByteArray::number(reply.contentLength >= 0 ? reply.contentLength : body.size()) + "\r\n";
    // keepAlive is both read and written: closeAfter forces the connection closed and adds the
    // Connection: close header.
    if (reply.closeAfter)
        keepAlive = false;
    if (!keepAlive)
        head += "Connection: close\r\n";
    head += "\r\n";

    // One budget covers head and body. With a 30-byte head and cutAfterBytes 40, the whole head
    // goes out and then 10 body bytes; with 10, only 10 head bytes go out. Either way sendAll
    // returns false and the connection ends.
    qint64 budget = reply.cutAfterBytes >= 0 ? reply.cutAfterBytes : std::numeric_limits<qint64>::max();
    auto sendAll = [&](const QByteArray& data) -> bool {
        qint64 offset = 0;
        const qint64 limit = std::min<qint64>(data.size(), budget);
        while (offset < limit) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {m_wakePipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return false;
            if (fds[1].revents || m_stopping)
                return false;
            const ssize_t n = ::send(fd, data.constData() + offset, size_t(limit - offset), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return false;
            }
            offset += n;
        }
        budget -= limit;
        return limit == data.size();
    };
    if (!sendAll(head))
        return false;
    if (reply.stallAfterHeadersMs > 0 && !sleepUnlessStopped(reply.stallAfterHeadersMs))
        return false;
    if (!sendAll(body))
        return false;
    // A reply announcing more than it sends cannot share the connection with the next one.
    if (reply.contentLength >= 0 && reply.contentLength != body.size())
        keepAlive = false;
    return true;
}

QByteArray GzipCompress(const QByteArray& data)
{
    z_stream s{};
    // Window bits 15 + 16 select the gzip wrapper; an init failure returns an empty array.
    if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // The buffer is sized from deflateBound, and a single deflate with Z_FINISH writes into it;
    // the result is trimmed to total_out.
    QByteArray out(int(deflateBound(&s, uLong(data.size()))) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(int(s.total_out));
    deflateEnd(&s);
    return out;
}

QByteArray GzipDecompress(const QByteArray& data)
{
    z_stream s{};
    if (inflateInit2(&s, 15 + 16) != Z_OK)
        return {};
    QByteArray out;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    char chunk[16384];
    int rc;
    // Inflates 16 KiB at a time while inflate returns Z_OK. Truncated, corrupt or empty input does
    // not reach Z_STREAM_END and yields an empty array.
    do {
        s.next_out = reinterpret_cast<Bytef*>(chunk);
        s.avail_out = sizeof chunk;
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(chunk, int(sizeof chunk - s.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&s);
    return rc == Z_STREAM_END ? out : QByteArray();
}

} // namespace nv::test
