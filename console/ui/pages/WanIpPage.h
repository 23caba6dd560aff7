// The console's page "外网IP": an outside page that shows the machine's public address, fetched when
// the page is entered and shown in a read-only text browser (its HTML subset; no scripts, nothing it
// refers to is loaded, links open nothing). The address is [system] "WanIpUrl" of "Sys.ini", or
// DefaultWanIpUrl. The fetch is bounded: http and https only, at most MaxRedirects redirects,
// MaxReplyBytes of reply (the rest is cut), TimeoutMs in all; a failure shows "<address>: <reason>".
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QWidget>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QUrl;

namespace nv {

class NoResourceBrowser;

class WanIpPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char* DefaultWanIpUrl = "http://checkip.dyndns.org/";
    static constexpr int TimeoutMs = 10000;
    static constexpr qint64 MaxReplyBytes = 256 * 1024;
    static constexpr int MaxRedirects = 5;

    // `sysIniPath`: the settings file holding [system] WanIpUrl.
    explicit WanIpPage(const QString& sysIniPath, QWidget* parent = nullptr);

    // The page was entered: fetch the page anew (a fetch still running is dropped).
    void navigate();
    // A link of the page was clicked: nothing opens.
    void WebBrowserNewWindow2(const QUrl& link);

    // The text shown (HTML turned to text).
    QString text() const;
    // Tests: a shorter time-out.
    void setTimeoutForTesting(int ms);

Q_SIGNALS:
    // A fetch ended and its page or error is shown.
    void shown();

private:
    void onReadyRead();
    void finish();
    void fail(const QString& reason);
    void showBody(const QByteArray& body, const QString& contentType);

    QString m_sysIniPath;
    NoResourceBrowser* WebBrowser;
    QNetworkAccessManager* m_network;
    QTimer* m_timer;
    QPointer<QNetworkReply> m_reply;
    QString m_address;
    QByteArray m_body;
    bool m_cut = false;
    bool m_timedOut = false;
    int m_timeoutMs = TimeoutMs;
};

} // namespace nv
