// The background download thread; see BackgroundDownload.h.
#include "ipserver/BackgroundDownload.h"

#include "foundation/net/HttpClient.h"
#include "foundation/net/InternetClients.h"
#include "ipserver/IpServerLog.h"

#include <QMetaObject>

namespace nv::ip {

BackgroundDownload::BackgroundDownload(QObject* parent) : QObject(parent), m_limits(SharedHttpGet().limits())
{
}

BackgroundDownload::~BackgroundDownload()
{
    waitForThread();
}

void BackgroundDownload::waitForThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundDownload::start()
{
    if (m_running)
        return;
    waitForThread(); // the previous thread has ended its work; reap it
    m_running = true;
    const QString url = m_url;
    const TransferLimits limits = m_limits;
    m_thread = std::thread([this, url, limits] {
        HttpRequestSpec request;
        request.url = url;
        request.headers = {{"Accept", "*/*"},
                           {"User-Agent", "UtilMind HTTPGet"},
                           {"Cache-Control", "no-cache"},
                           {"Pragma", "no-cache"}};
        const HttpResult result = HttpClient(limits).perform(request);
        if (!result.ok)
            qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: background download: " << result.error;
        // The object outlives its thread (the destructor joins), so `this` is valid here; the
        // queued call is dropped if the object is gone by the time the loop runs it.
        QMetaObject::invokeMethod(
            this,
            [this, body = result.body, ok = result.ok] {
                m_running = false;
                if (onDone)
                    onDone(body, ok);
            },
            Qt::QueuedConnection);
    });
}

} // namespace nv::ip
