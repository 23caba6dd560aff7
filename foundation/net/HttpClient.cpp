// HTTP requests over libcurl; see HttpClient.h.
//
// A fresh easy handle per request: curl keeps header lists, credentials and cookies on the handle,
// and a shared one is exactly how a router's credentials would leak into later requests.
#include "foundation/net/HttpClient.h"

#include "foundation/net/CurlTransfer.h"

namespace nv {

namespace {

// The whole reply body is collected in memory, up to the cap taken from the limits.
struct Sink
{
    QByteArray data;
    qint64 cap = 0;
    bool overflow = false;
};

// A chunk is taken whole or refused. For example, with a cap of 10 and 8 bytes held, a 3-byte
// chunk sets overflow and nothing of it is appended.
size_t writeBody(char* ptr, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->data.size() + qint64(n) > sink->cap) {
        sink->overflow = true;
        return 0; // makes curl stop with a write error
    }
    sink->data.append(ptr, qsizetype(n));
    return n;
}

// The URL as it may appear in a message: without user information.
QString displayUrl(const QString& url)
{
    const int scheme = url.indexOf(QLatin1String("://"));
    const int at = url.indexOf(QLatin1Char('@'));
    const int slash = url.indexOf(QLatin1Char('/'), scheme < 0 ? 0 : scheme + 3);
    if (scheme >= 0 && at > scheme && (slash < 0 || at < slash))
        return url.left(scheme + 3) + url.mid(at + 1);
    return url;
}

} // namespace

bool HttpClient::isWebUrl(const QString& url)
{
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// This is a request spec with only the URL set; every other field keeps its default.
HttpResult HttpClient::get(const QString& url) const
{
    HttpRequestSpec r;
    r.url = url;
    return perform(r);
}

HttpResult HttpClient::perform(const HttpRequestSpec& request) const
{
    HttpResult result;
    const QString shown = displayUrl(request.url);
    // Other schemes are refused before any handle is made. CURLOPT_PROTOCOLS_STR below limits curl
    // to the same two schemes.
    if (!isWebUrl(request.url)) {
        result.error = QStringLiteral("\"%1\": not an http:// or https:// address").arg(shown);
        return result;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = shown + QStringLiteral(": cannot start an HTTP transfer");
        return result;
    }
    Sink sink;
    sink.cap = m_limits.maxBytes;
    char errorText[CURL_ERROR_SIZE] = {0};
    const QByteArray url = request.url.toUtf8();
    const QByteArray user = request.user.toUtf8();
    const QByteArray password = request.password.toUtf8();
    curl_slist* headers = nullptr;
    // Each pair is sent as "name: value"; curl_slist_append copies the text, so the temporary
    // QByteArray may go.
    for (const auto& h : request.headers)
        headers = curl_slist_append(headers, QByteArray(h.first + ": " + h.second).constData());
    // curl would announce "Expect: 100-continue" on larger posts, a field nobody asked for.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed: a 3xx reply comes back as its status and fails the 200–299 test
    // below.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    applyTransferLimits(curl, m_limits);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.noProxy)
        curl_easy_setopt(curl, CURLOPT_PROXY, ""); // an empty proxy overrides the environment's
    if (!request.acceptEncoding.isEmpty())
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, request.acceptEncoding.constData());
    if (!request.user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // curl does not copy POSTFIELDS data; request.body is read in place during
        // curl_easy_perform, which the const reference keeps alive.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
    }

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // This is read before cleanup, since the handle holds it. It stays 0 when no reply arrived,
    // and it is stored in result even when the request failed.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = int(status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // Overflow is tested before rc, for the same reason as in the FTP download: the refused chunk
    // surfaces as a curl write error.
    if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
        result.error = QStringLiteral("%1: reply larger than %2 bytes").arg(shown).arg(m_limits.maxBytes);
    } else if (rc != CURLE_OK) {
        result.error = QStringLiteral("%1: %2").arg(shown, curlErrorText(errorText, rc));
    } else if (status < 200 || status > 299) {
        result.error = QStringLiteral("%1: HTTP status %2").arg(shown).arg(status);
    } else {
        result.ok = true;
        result.body = sink.data;
    }
    return result;
}

} // namespace nv
