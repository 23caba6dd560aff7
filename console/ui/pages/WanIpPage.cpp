// The page "外网IP"; see WanIpPage.h.
#include "console/ui/pages/WanIpPage.h"

#include "console/ui/pages/NoResourceBrowser.h"
#include "console/ui/pages/PageSettings.h"
#include "foundation/core/SettingsFile.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace nv {

namespace {

bool isWebScheme(const QUrl& url)
{
    // The scheme is compared in lower case, so "HTTPS" passes as well as "https".
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

WanIpPage::WanIpPage(const QString& sysIniPath, QWidget* parent)
    : QWidget(parent), m_sysIniPath(sysIniPath), WebBrowser(new NoResourceBrowser(this)),
      m_network(new QNetworkAccessManager(this)), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("WanIpPage"));
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(WebBrowser);
    // One timeout per fetch; navigate restarts it for each new address.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // A timeout after the reply has already been handled finds m_reply null and does nothing.
        if (!m_reply)
            return;
        // Set before abort, so that finish, when the aborted reply finishes, reports a timeout
        // instead of the abort's error.
        m_timedOut = true;
        m_reply->abort();
    });
    // A clicked link is only logged, never followed.
    connect(WebBrowser, &QTextBrowser::anchorClicked, this, &WanIpPage::WebBrowserNewWindow2);
}

void WanIpPage::navigate()
{
    // A fetch still running is dropped; disconnecting first keeps its abort from reaching finish
    // and showing its result.
    if (m_reply) {
        QNetworkReply* old = m_reply;
        m_reply = nullptr;
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
    // Reset for each fetch, so a cut, a timeout or a body from the previous address cannot carry
    // over.
    m_body.clear();
    m_cut = false;
    m_timedOut = false;
    // The address is read on each call, so a changed WanIpUrl takes effect at the next navigate.
    m_address = ReadIniString(m_sysIniPath, QStringLiteral("system"), QStringLiteral("WanIpUrl"),
                              QLatin1String(DefaultWanIpUrl))
                    .trimmed();
    const QUrl url(m_address);
    if (!url.isValid() || !isWebScheme(url)) {
        fail(QStringLiteral("only http and https addresses are fetched"));
        return;
    }
    QNetworkRequest request(url);
    // Qt follows redirects itself, to http and https addresses only and never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Beyond this count the reply fails with TooManyRedirectsError, which finish reports by count.
    request.setMaximumRedirectsAllowed(MaxRedirects);
    QNetworkReply* reply = m_network->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, &WanIpPage::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &WanIpPage::finish);
    // The timer bounds the whole fetch, redirects and body included, not just the first answer.
    m_timer->start(m_timeoutMs);
}

void WanIpPage::onReadyRead()
{
    if (!m_reply || m_cut)
        return;
    // Reads at most what is left under the cap, so m_body never grows past MaxReplyBytes.
    m_body += m_reply->read(MaxReplyBytes - m_body.size());
    // Cut only when the cap is full and more bytes wait; a reply of exactly MaxReplyBytes ends
    // normally through finished.
    if (m_body.size() >= MaxReplyBytes && m_reply->bytesAvailable() > 0) {
        m_cut = true;
        qCWarning(lcConsolePages).noquote()
            << QStringLiteral("%1: reply longer than %2 bytes, cut").arg(m_address).arg(MaxReplyBytes);
        finish();
    }
}

void WanIpPage::finish()
{
    // A second call, or finished after fail or a cut, finds m_reply null and returns.
    if (!m_reply)
        return;
    m_timer->stop();
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    // Disconnected first, so a later finished from this reply cannot run finish again; deleteLater
    // keeps it alive while its header is read below.
    reply->disconnect(this);
    reply->deleteLater();
    if (m_cut) {
        reply->abort();
        showBody(m_body, reply->header(QNetworkRequest::ContentTypeHeader).toString());
        return;
    }
    // The checks go from most to least specific: cut, timeout, too many redirects, then any other
    // network error.
    if (m_timedOut) {
        fail(QStringLiteral("no answer within %1 s").arg(m_timeoutMs / 1000.0));
        return;
    }
    if (reply->error() == QNetworkReply::TooManyRedirectsError) {
        fail(QStringLiteral("more than %1 redirects").arg(MaxRedirects));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(reply->errorString());
        return;
    }
    // Whatever onReadyRead has not yet taken is read now, still within the cap.
    m_body += reply->read(MaxReplyBytes - m_body.size());
    showBody(m_body, reply->header(QNetworkRequest::ContentTypeHeader).toString());
}

void WanIpPage::fail(const QString& reason)
{
    // A fail before any reply, such as a refused scheme, has nothing to abort.
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_timer->stop();
    const QString text = QStringLiteral("%1: %2").arg(m_address, reason);
    qCWarning(lcConsolePages).noquote() << QStringLiteral("outside address page: %1").arg(text);
    WebBrowser->setPlainText(text);
    // shown is emitted for a failure as well as a page, so a listener learns the fetch is over
    // either way.
    Q_EMIT shown();
}

void WanIpPage::showBody(const QByteArray& body, const QString& contentType)
{
    // The charset the server names, else the one the page declares, else UTF-8.
    QStringDecoder decoder;
    // Example: "text/html; charset=\"ISO-8859-1\"" gives ISO-8859-1: the text after "charset=", up
    // to the next semicolon, without quotes or spaces.
    const qsizetype at = contentType.indexOf(QLatin1String("charset="), 0, Qt::CaseInsensitive);
    if (at >= 0) {
        const QString name =
            contentType.mid(at + 8).section(QLatin1Char(';'), 0, 0).remove(QLatin1Char('"')).trimmed();
        decoder = QStringDecoder(name.toLatin1().constData());
    }
    // A name Qt does not know leaves the decoder invalid, so the page's own meta declaration is
    // tried next.
    if (!decoder.isValid())
        decoder = QStringDecoder::decoderForHtml(body);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);
    // Either the content type or the decoded text itself can select HTML; any resources it names
    // get nothing from NoResourceBrowser.
    if (contentType.contains(QLatin1String("html"), Qt::CaseInsensitive) || Qt::mightBeRichText(text))
        WebBrowser->setHtml(text);
    else
        WebBrowser->setPlainText(text);
    Q_EMIT shown();
}

void WanIpPage::WebBrowserNewWindow2(const QUrl& link)
{
    qCInfo(lcConsolePages).noquote()
        << QStringLiteral("outside address page: link %1 not opened").arg(link.toString());
}

QString WanIpPage::text() const
{
    // The shown page as plain text, whether it came from a body or from fail.
    return WebBrowser->toPlainText();
}

void WanIpPage::setTimeoutForTesting(int ms)
{
    // Takes effect at the next navigate, which starts the timer with it.
    m_timeoutMs = ms;
}

} // namespace nv
