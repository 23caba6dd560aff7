// SIGTERM and SIGINT to the event loop; see QuitOnSignals.h.
#include "foundation/core/QuitOnSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace nv {

namespace {

// Both ends of the self-pipe, shared with the signal handler, which can only reach globals. A
// value of -1 means no pipe is open, which the destructor tests to know there is nothing to undo.
int signalPipe[2] = {-1, -1};

// Runs in signal context, so it only calls write. The pipe is non-blocking, so a full pipe drops
// the byte rather than stalling the handler.
extern "C" void onStopSignal(int signal)
{
    // write may change errno, and the interrupted code may be in the middle of reading it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls that the signal interrupts resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

QuitOnSignals::QuitOnSignals(QObject* parent) : QObject(parent)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the default handlers stay: the program still ends, only less cleanly
    // The notifier fires on the event loop once a byte waits; a byte written before the loop
    // starts stays in the pipe until then.
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignals::onReadable);
    setHandler(onStopSignal);
}

QuitOnSignals::~QuitOnSignals()
{
    if (signalPipe[0] < 0)
        return;
    // The default handlers go back before the pipe closes, so a late signal cannot write to a
    // closed or reused descriptor.
    setHandler(SIG_DFL);
    delete m_notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void QuitOnSignals::onReadable()
{
    unsigned char byte = 0;
    // Drains every pending byte so the notifier does not fire again for the same signals, and
    // keeps the last one. The non-blocking read returns -1 once the pipe is empty.
    while (::read(signalPipe[0], &byte, 1) == 1)
        m_received = byte;
    QCoreApplication::exit(0);
}

} // namespace nv
