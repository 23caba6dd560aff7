// Figures of the console and the check centre, each against a baseline measured in the same run:
//   (a) a status refresh (five names, one look at the process list, the settings read) against one
//       bare scan of the process list for one name, with 200 extra processes running; also the five
//       separate lookups a refresh would make without the one-scan lookup;
//   (b) the check centre's recovery of a killed store server (interval 200 ms: kill to answering
//       through NvSocket again) against the same server's direct start-to-answer time.
// Everything runs in a temporary programs' folder under names unique to the run.
#include "checkserver/CheckCentre.h"
#include "checkserver/RelayProber.h"
#include "console/ConsoleCore.h"
#include "console/ManagedPrograms.h"
#include "console/ProcessRunner.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/PassScramble.h"
#include "foundation/core/ProcessControl.h"
#include "foundation/core/StartSwitch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace nv;

namespace {

// Prints two figures, each beside a baseline measured in the same process. refreshFigures starts
// 200 sleeper copies, then times a bare process lookup, a ConsoleCore status refresh and five
// separate ProcessExists calls in alternating rounds, and prints medians and ratios.
// recoveryFigures writes a Sys.ini and an empty SQLite master database and copies the relay and
// store server under suffixed names. It then times direct starts of the store server, and finally
// kill-to-answer times while a CheckCentre watches. ShownView reports a visible window and ignores
// every callback, so ConsoleCore runs without a UI.
class ShownView : public console::ConsoleCore::View
{
public:
    bool windowShowing() const override { return true; }
    void statusChanged() override {}
    void LoadDataSettings() override {}
    void LoadIpSettings() override {}
    void quit(int) override {}
};

// Takes the vector by value so sorting leaves the caller's samples untouched. For an even count it
// picks the upper middle element: 300 samples give index 150. It needs at least one sample.
double medianUs(std::vector<qint64> nanos)
{
    std::sort(nanos.begin(), nanos.end());
    return nanos[nanos.size() / 2] / 1000.0;
}

void copyFile(const QString& from, const QString& to)
{
    // The old copy is removed first, because QFile::copy does not overwrite an existing file. The
    // owner execute bit is then added so the copy can be launched.
    QFile::remove(to);
    QFile::copy(from, to);
    QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner);
}

void killAll(const QString& name)
{
    // Kills repeatedly until no process of that name remains. The 1000-attempt cap stops a process
    // that keeps reappearing from hanging the run.
    for (int i = 0; i < 1000 && ProcessExists(name); ++i)
        KillProcessByName(name);
}

void refreshFigures(const QString& folder, const QString& suffix)
{
    const QString sleeper = QStringLiteral("NvBenchSleeper") + suffix;
    // The sleeper is copied under a name ending in the run's suffix, so the lookups count only
    // this run's processes.
    copyFile(QStringLiteral(NV_SLEEPER_PATH), folder + sleeper);
    for (int i = 0; i < 200; ++i)
        launchProgram(sleeper);
    QElapsedTimer wait;
    wait.start();
    // Waits up to 20 s for all 200 to appear. extra records how many actually did, so the printed
    // count may be below 200.
    while (findProcesses(sleeper).size() < 200 && wait.elapsed() < 20000)
        QThread::msleep(50);
    const qsizetype extra = findProcesses(sleeper).size();

    const console::ManagedPrograms names = console::ManagedPrograms::withSuffix(suffix);
    ShownView view;
    console::ConsoleCore core(view, console::Clock::system(), std::make_shared<console::ProcessRunner>(),
                              names);
    core.systemPage().setCBIsCheckStart(false); // measure the look, not restarts
    const QStringList five{names.ipDefault, names.pos, names.mis, names.data, names.socket};

    const int rounds = 300;
    std::vector<qint64> scan, refresh, separate;
    QElapsedTimer t;
    // The three measurements run in turn within each round, so drift in machine state affects all
    // three alike. Each median is taken over 300 samples.
    for (int i = 0; i < rounds; ++i) {
        t.start();
        (void)findProcesses(names.pos);
        scan.push_back(t.nsecsElapsed());
        t.start();
        core.TimerStateTimer();
        refresh.push_back(t.nsecsElapsed());
        t.start();
        for (const QString& name : five)
            (void)ProcessExists(name);
        separate.push_back(t.nsecsElapsed());
    }
    const double s = medianUs(scan), r = medianUs(refresh), p = medianUs(separate);
    std::printf("(a) %lld extra processes; medians of %d rounds\n", static_cast<long long>(extra), rounds);
    std::printf("    one bare scan of the process list      %9.1f us\n", s);
    std::printf("    status refresh, five names, one scan   %9.1f us   ratio %.2fx (goal <= 1.5x)\n", r,
                r / s);
    std::printf("    five separate lookups (for comparison) %9.1f us   ratio %.2fx\n", p, p / s);
    killAll(sleeper);
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

void recoveryFigures(const QString& folder, const QString& suffix)
{
    const quint16 port = freePort();
    // The refresh above made an empty "sys.ini"; the relay must find this one.
    QFile::remove(folder + QStringLiteral("sys.ini"));
    QFile ini(folder + QStringLiteral("Sys.ini"));
    ini.open(QIODevice::WriteOnly);
    // [DataBase] selects the SQLite engine with the scrambled password, and [NvSocket] gives the
    // port from freePort on 127.0.0.1. Lines end in CR LF.
    ini.write(
        QStringLiteral(
            "[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\n[NvSocket]\r\nPort=%2\r\nAddress=127.0.0.1\r\n")
            .arg(EncodePass(QStringLiteral("pw")))
            .arg(port)
            .toUtf8());
    ini.close();
    QDir().mkpath(folder + QStringLiteral("Data"));
    {
        // The connection is opened inside its own block, so the QSqlDatabase handle is gone before
        // removeDatabase is called. Opening creates Data/Master.db as an empty SQLite file.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(folder + QStringLiteral("Data/Master.db"));
        db.open();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    const QString built = QStringLiteral(NV_BUILD_APPDIR) + QLatin1Char('/');
    const console::ManagedPrograms names = console::ManagedPrograms::withSuffix(suffix);
    // The last four characters of each managed name are dropped. The remainder is the file name
    // each copy gets and is later launched and killed by.
    const QString relay = names.socket.left(names.socket.size() - 4);
    const QString pos = names.pos.left(names.pos.size() - 4);
    copyFile(built + QStringLiteral("NvSocket"), folder + relay);
    copyFile(built + QStringLiteral("NvsoftPosServer"), folder + pos);
    launchProgram(relay);

    const QList<checkserver::CheckedPooler> poolers = checkserver::CheckedPoolers(suffix);
    // Index 1 of CheckedPoolers is taken as the store server. answers() is true only when a probe
    // through the relay on this port reports Reached.
    const checkserver::CheckedPooler& store = poolers[1];
    checkserver::RelayProber prober;
    const auto answers = [&] {
        return prober.probe(store, QStringLiteral("127.0.0.1"), port).outcome ==
               checkserver::ProbeResult::Reached;
    };

    const int runs = 5;
    std::vector<qint64> direct;
    // Each direct run kills any running copy, starts it with the start switch, and polls every 10
    // ms until it answers or 30 s pass. The elapsed time is kept even on a timeout.
    for (int i = 0; i < runs; ++i) {
        killAll(pos);
        QElapsedTimer t;
        t.start();
        launchProgramWithSwitch(pos);
        while (!answers() && t.elapsed() < 30000)
            QThread::msleep(10);
        direct.push_back(t.nsecsElapsed());
    }

    std::vector<qint64> probe;
    // Twenty probes of the now-answering server give the cost of a single probe, printed for
    // comparison.
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        answers();
        probe.push_back(t.nsecsElapsed());
    }

    checkserver::CheckCentre::Settings settings;
    settings.port = port;
    settings.intervalMs = 200;
    // Shorter than a server's start: a restarted server is left to come up.
    settings.startGraceMs = 15000;
    // relayExe gets the full managed name, unlike the trimmed names the copies were given.
    settings.relayExe = names.socket;
    settings.poolers = poolers;
    checkserver::CheckCentre centre(settings, std::make_shared<checkserver::RelayProber>(),
                                    std::make_shared<console::ProcessRunner>());
    centre.start();
    std::vector<qint64> recovery;
    // Each run first waits until the server answers, then kills it and times until it answers
    // again. processEvents lets this thread's event loop run while waiting, so the centre created
    // here can act.
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer up;
        up.start();
        while (!answers() && up.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        KillProcessByName(pos);
        QElapsedTimer t;
        t.start();
        while (!answers() && t.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        recovery.push_back(t.nsecsElapsed());
    }
    // Medians are converted from microseconds to milliseconds. The printed factor subtracts the
    // interval and divides by the direct start time: recovery 1400 ms, interval 200 ms and start
    // 800 ms give 1.50x.
    const double d = medianUs(direct) / 1000, r = medianUs(recovery) / 1000;
    std::printf("(b) medians of %d runs, check interval %d ms\n", runs, settings.intervalMs);
    std::printf("    direct start to answer through NvSocket  %8.1f ms\n", d);
    std::printf("    one probe of an answering pooler          %8.1f ms\n", medianUs(probe) / 1000);
    std::printf("    watchdog: kill to answering again        %8.1f ms   = interval + %.2fx start-to-answer "
                "(goal <= interval + 1.5x)\n",
                r, (r - settings.intervalMs) / d);
    killAll(pos);
    killAll(relay);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Line buffering makes each printed line appear at once, even when output goes to a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir temp;
    const QString folder = QDir(temp.path()).absolutePath() + QLatin1Char('/');
    // The programs' folder is pointed at the temporary directory through NVSOFT_APPDIR before
    // initAppDir is called. The suffix carries the process id, so two runs at once use different
    // program names.
    qputenv("NVSOFT_APPDIR", QFile::encodeName(folder));
    initAppDir();
    BuildStartSwitch();
    const QString suffix = QStringLiteral("_b%1").arg(QCoreApplication::applicationPid());
    refreshFigures(folder, suffix);
    recoveryFigures(folder, suffix);
    return 0;
}
