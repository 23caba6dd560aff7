// FTP downloads over libcurl; see FtpClient.h.
#include "foundation/net/FtpClient.h"

#include "foundation/net/CurlTransfer.h"
#include "foundation/net/NetLog.h"

#include <QSaveFile>
#include <QUrl>

namespace nv {

namespace {

// The state one pass of download shares with writeFile: the open save file, bytes accepted so far,
// the cap taken from the limits, and which of two reasons made writing stop. Each pass makes a new
// one, so its count restarts at zero.
struct FileSink
{
    QSaveFile* file = nullptr;
    qint64 written = 0;
    qint64 cap = 0;
    bool overflow = false;
    bool writeFailed = false;
};

// curl's write callback takes a chunk of size*count bytes whole or not at all. It refuses the
// chunk, returning 0 so curl ends the transfer with a write error, when the chunk would take the
// count past the cap. For example, with a cap of 1000 and 900 written, a 200-byte chunk is
// refused, while a 100-byte chunk that reaches exactly 1000 is taken.
size_t writeFile(char* ptr, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<FileSink*>(user);
    const size_t n = size * count;
    if (sink->written + qint64(n) > sink->cap) {
        sink->overflow = true;
        return 0;
    }
    // A short write is flagged on its own, so that download reports the file's error rather than
    // curl's write error.
    if (sink->file->write(ptr, qint64(n)) != qint64(n)) {
        sink->writeFailed = true;
        return 0;
    }
    sink->written += qint64(n);
    return n;
}

QByteArray ftpUrl(const QString& host, const QString& remotePath)
{
    QString path = remotePath;
    QByteArray prefix = "ftp://" + host.toUtf8() + "/";
    if (path.startsWith(QLatin1Char('/'))) {
        prefix += "%2F"; // an absolute path in an FTP URL
        path = path.mid(1);
    }
    QByteArray encoded;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i) {
        if (i)
            encoded += '/';
        encoded += QUrl::toPercentEncoding(parts[i]);
    }
    return prefix + encoded;
}

} // namespace

bool FtpClient::download(const FtpAccount& account, const QString& remotePath, const QString& localFile,
                         QString* error) const
{
    // Every failure is prefixed "FTP <host>: " and returns false. The reason is only stored when
    // the caller passed an error pointer.
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("FTP %1: %2").arg(account.host, why);
        return false;
    };
    if (account.host.isEmpty())
        return fail(QStringLiteral("no FTP host"));

    bool verify = true;
    // Some servers cannot take TLS on the data connection as curl offers it (the handshake is
    // reset); the password has crossed encrypted by then, so the file is fetched once more with
    // TLS on the control connection only.
    bool dataTls = true;
    // At most three transfers run: each continue below clears one of verify and dataTls, and each
    // retry needs its own flag still set.
    for (;;) {
        // A new save file is opened on each pass; every continue first cancels the previous pass's
        // partial temporary, so a retry starts from an empty file.
        QSaveFile file(localFile);
        if (!file.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write %1: %2").arg(localFile, file.errorString()));
        FileSink sink;
        sink.file = &file;
        sink.cap = m_limits.maxBytes;
        // It is zeroed so that curlErrorText falls back to the code's general text when curl wrote
        // no detail.
        char errorText[CURL_ERROR_SIZE] = {0};
        const QByteArray url = ftpUrl(account.host, remotePath);
        const QByteArray user = account.user.toUtf8();
        const QByteArray password = account.password.toUtf8();
        const QByteArray caFile = m_caFile.toLocal8Bit();

        CURL* curl = curl_easy_init();
        if (!curl)
            return fail(QStringLiteral("cannot start a transfer"));
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
        // Never through a proxy from the environment (ftp_proxy, ALL_PROXY): an HTTP proxy would
        // receive the login in the clear, and no TLS could protect it from there.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(dataTls ? CURLUSESSL_TRY : CURLUSESSL_CONTROL));
        curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
        if (!caFile.isEmpty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(curl, CURLOPT_FTPPORT, nullptr); // passive
        // PASV only: after a refused EPSV data connection curl can fall out of step with the replies.
        curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 0L);
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(0));
        applyTransferLimits(curl, m_limits);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        const CURLcode rc = curl_easy_perform(curl);
        curl_easy_cleanup(curl);

        // This is tested before the data-TLS fallback, so a certificate failure retries with the
        // check off but still offers TLS on the data connection.
        if (verify && (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE)) {
            qCWarning(lcNet).noquote().nospace()
                << "FTP " << account.host << ": the server's certificate could not be verified ("
                << curlErrorText(errorText, rc) << "); continuing without the check";
            file.cancelWriting();
            verify = false;
            continue;
        }
        if (dataTls && rc == CURLE_SSL_CONNECT_ERROR) {
            qCWarning(lcNet).noquote().nospace()
                << "FTP " << account.host << ": TLS on the data connection failed ("
                << curlErrorText(errorText, rc) << "); fetching with TLS on the control connection only";
            file.cancelWriting();
            dataTls = false;
            continue;
        }
        // This is tested before rc: the callback's refusal makes curl report a write error, which
        // would otherwise be shown instead of the size limit.
        if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
            file.cancelWriting();
            return fail(QStringLiteral("%1 is larger than %2 bytes").arg(remotePath).arg(m_limits.maxBytes));
        }
        if (sink.writeFailed) {
            file.cancelWriting();
            return fail(QStringLiteral("cannot write %1: %2").arg(localFile, file.errorString()));
        }
        if (rc != CURLE_OK) {
            file.cancelWriting();
            return fail(QStringLiteral("%1: %2").arg(remotePath, curlErrorText(errorText, rc)));
        }
        // Only here, after a CURLE_OK transfer, is the temporary renamed over localFile; a failed
        // rename is still a failure.
        if (!file.commit())
            return fail(QStringLiteral("cannot write %1: %2").arg(localFile, file.errorString()));
        return true;
    }
}

} // namespace nv
