// Termination signals through a self-pipe; see SignalWatcher.h.
#include "console/SignalWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nv::console {
namespace {

// The pipe every SignalWatcher shares: the handler writes to [1] and the main thread reads [0];
// both stay -1 until the first watcher creates them.
int g_pipe[2] = {-1, -1};

// Runs inside the signal. It writes one byte, the signal number, to the non-blocking end, so a
// full pipe drops the byte instead of stalling here. It then restores errno.
extern "C" void onSignal(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent)
{
    // The pair is made only once. If socketpair fails, the constructor returns with no notifier
    // and no handlers, and the signals keep their default action.
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readSignal);
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

SignalWatcher::~SignalWatcher()
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::signal(signal, SIG_DFL);
}

void SignalWatcher::readSignal()
{
    char byte = 0;
    if (::read(g_pipe[0], &byte, 1) != 1)
        return;
    const int signal = static_cast<unsigned char>(byte);
    // Only these three signals are installed, so any other byte would be named SIGHUP.
    const QString name = signal == SIGTERM  ? QStringLiteral("SIGTERM")
                         : signal == SIGINT ? QStringLiteral("SIGINT")
                                            : QStringLiteral("SIGHUP");
    Q_EMIT terminationRequested(name);
}

} // namespace nv::console
