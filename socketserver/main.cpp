// NvSocket: the relay through which clients reach the served classes (port 899 unless set otherwise).
// Runs until it is sent SIGTERM or SIGINT.
#include "socketserver/RelayLog.h"
#include "socketserver/RelaySettings.h"
#include "socketserver/SocketRelay.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/ProgramLog.h"
#include "foundation/core/SettingsFile.h"

#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <pthread.h>

int main(int argc, char** argv)
{
    // Signals are taken by sigwait below; block them before any thread starts so none receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a peer that has closed then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    nv::ProgramLog log;
    nv::initAppDir();
    QStringList arguments;
    // argv[0] is kept because load() skips the first argument.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Help is checked before any settings are read, so it works even when Sys.ini holds a bad
    // value.
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::printf("%s", qPrintable(nv::relay::RelaySettings::helpText()));
        return 0;
    }
    nv::relay::RelaySettings settings;
    try {
        settings = nv::relay::RelaySettings::load(nv::settingsFilePath(QString()), arguments);
    } catch (const std::exception& e) {
        qCCritical(nv::lcRelay).noquote() << "NvSocket:" << e.what();
        qCInfo(nv::lcRelay) << "Try NvSocket --help.";
        // Exit codes: 2 for bad settings, 1 when listening fails, 0 for help and for a stop by
        // signal.
        return 2;
    }

    nv::relay::SocketRelay relay;
    QString error;
    int code = 0;
    if (!relay.start(settings, &error, &code)) {
        if (code == EACCES && settings.port < 1024)
            qCCritical(nv::lcRelay).noquote()
                << QStringLiteral(
                       "NvSocket: cannot listen on port %1: ports below 1024 need the privilege to "
                       "bind them (CAP_NET_BIND_SERVICE). Grant it, or choose another port with "
                       "--port or [NvSocket] Port in Sys.ini.")
                       .arg(settings.port);
        else
            qCCritical(nv::lcRelay).noquote() << "NvSocket:" << error;
        return 1;
    }
    // This prints the listener's own port rather than the setting.
    std::printf("NvSocket listening on %s:%u\n", qPrintable(settings.address),
                static_cast<unsigned>(relay.port()));
    // The flush lets a reader of a pipe see the line at once instead of when the buffer fills.
    std::fflush(stdout);

    int signal = 0;
    // The main thread waits here until SIGTERM or SIGINT arrives; the relay's destructor then
    // calls stop() again, which returns at once.
    sigwait(&stopSignals, &signal);
    relay.stop();
    return 0;
}
