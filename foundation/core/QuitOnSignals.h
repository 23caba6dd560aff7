// Ends a program's event loop on SIGTERM or SIGINT, so a server stopped that way takes the same clean
// way out as its quit menu item: serving stops, and its "Endpoint" and transport values leave the
// registry instead of pointing at a port nobody serves. The signal handler only writes a byte to a
// pipe; the event loop reads it and quits, so nothing unsafe runs inside the handler. A signal that
// comes before the loop runs ends the loop as soon as it starts. SIGKILL, which the console's kill by
// name sends, cannot be caught; the next start rewrites the values.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace nv {

class QuitOnSignals : public QObject
{
public:
    // Installs the handlers for the life of the object (one per process).
    explicit QuitOnSignals(QObject* parent = nullptr);
    ~QuitOnSignals() override;

    // The signal that ended the loop (0: none yet).
    int received() const { return m_received; }

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
    int m_received = 0;
};

} // namespace nv
