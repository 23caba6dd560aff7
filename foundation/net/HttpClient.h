// An HTTP client over libcurl for the programs' web requests (router status page, lookup pages,
// address publication). Each request carries only the fields given for it: nothing set for one
// request (browser fields, basic-authentication credentials) reaches another, so a router password
// never travels to a lookup or publication host.
//
// Every request keeps the client's TransferLimits, follows no redirect, and only goes to "http://"
// or "https://" URLs: anything else (an empty text, "A", "file:", "ftp:") fails before any name
// lookup, so a downloaded URL cannot make us read local files. A status outside 200-299 fails.
// A client may be used from one thread at a time; separate clients may run on separate threads.
#pragma once

#include "foundation/net/TransferLimits.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace nv {

struct HttpRequestSpec
{
    QByteArray method = "GET"; // "GET" or "POST"
    QString url;
    // Fields in the order sent ("Host" overrides the one made from the URL).
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body; // POST only
    // Basic authentication, for this request only; none when the user is empty.
    QString user;
    QString password;
    // Sends "Accept-Encoding: <value>" and decodes the body accordingly (gzip, deflate).
    QByteArray acceptEncoding;
    // Straight to the host, never through a proxy that the environment names (http_proxy,
    // HTTPS_PROXY, ALL_PROXY): for a device on the local network whose credentials go only to it.
    // Without it, a request honours those variables (and NO_PROXY) as libcurl does.
    bool noProxy = false;
};

struct HttpResult
{
    bool ok = false;
    int status = 0;
    QByteArray body;
    // Why it failed: names the URL (without credentials) and the reason.
    QString error;
};

class HttpClient
{
public:
    explicit HttpClient(const TransferLimits& limits = {}) : m_limits(limits) {}

    HttpResult perform(const HttpRequestSpec& request) const;
    HttpResult get(const QString& url) const;

    TransferLimits limits() const { return m_limits; }
    void setLimits(const TransferLimits& limits) { m_limits = limits; }

    // True for "http://..." and "https://..." (letter case ignored).
    static bool isWebUrl(const QString& url);

private:
    TransferLimits m_limits;
};

} // namespace nv
