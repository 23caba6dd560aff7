// The background download of the lookup page: a start makes a thread that fetches the URL and
// returns at once; a start while a download runs does nothing. The completion is queued to the
// object's (main) thread and delivered the next time its event loop runs, never inside the start.
// Agent "UtilMind HTTPGet", accepted types "*/*", no cache; the shared transfer limits apply.
#pragma once

#include "foundation/net/TransferLimits.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

namespace nv::ip {

class BackgroundDownload : public QObject
{
    Q_OBJECT
public:
    explicit BackgroundDownload(QObject* parent = nullptr);
    ~BackgroundDownload() override;

    void setUrl(const QString& url) { m_url = url; }
    QString url() const { return m_url; }
    void setLimits(const TransferLimits& limits) { m_limits = limits; }
    // Starts a download of url() unless one is running.
    void start();
    bool running() const { return m_running; }
    // Waits for a running download's thread to end (its completion stays queued).
    void waitForThread();

    // Runs on the object's thread with the text (empty when the download failed).
    std::function<void(const QByteArray& text, bool ok)> onDone;

private:
    QString m_url;
    TransferLimits m_limits;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

} // namespace nv::ip
