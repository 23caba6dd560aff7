// Termination signals (SIGTERM, SIGINT, SIGHUP: the session ending, a service manager stopping the
// console, a closed terminal) turned into a Qt signal on the main thread, so the console stops its
// programs and ends its event loop normally instead of dying where it stands.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace nv::console {

class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

Q_SIGNALS:
    // The signal's name ("SIGTERM").
    void terminationRequested(const QString& signalName);

private:
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace nv::console
