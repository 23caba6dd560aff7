// Stand-ins for the console's clock, program runner and window in tests: the runner keeps a table
// of "running" programs and records every kill and start; the clock moves only when the console
// waits; the view says whether the window shows and records the end of the console.
#pragma once

#include "console/Clock.h"
#include "console/ConsoleCore.h"
#include "console/ProgramRunner.h"
#include "tests/support/ScopedEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <functional>
#include <optional>

namespace nv::console::test {

class FakeClock : public Clock
{
public:
    QDateTime current = QDateTime(QDate(2026, 3, 2), QTime(10, 0, 0));
    QList<int> sleeps;
    QDateTime now() const override { return current; }
    void sleep(int ms) override
    {
        sleeps << ms;
        current = current.addMSecs(ms);
    }
};

class FakeRunner : public ProgramRunner
{
public:
    QStringList calls;                           // "kill X", "start X ARGS"
    QMap<QString, QList<qint64>> procs;          // running copies by name
    QSet<QString> missing;                       // their start fails
    QSet<QString> stubborn;                      // their kill does nothing
    QMap<qint64, qint64> ages;                   // ms since a copy started; an hour when absent
    QMap<QString, QList<RunningCopy>> elsewhere; // same-named processes of other folders or users
    qint64 nextPid = 1000;
    int lookups = 0; // exists(), running() and copies() calls

    void kill(const QString& exeName) override
    {
        calls << QStringLiteral("kill ") + exeName;
        if (!stubborn.contains(exeName) && !procs.value(exeName).isEmpty())
            procs[exeName].removeFirst();
    }
    qint64 start(const QString& exeName, const QStringList& args) override
    {
        calls << QString(QStringLiteral("start ") + exeName +
                         (args.isEmpty() ? QString() : QString(QLatin1Char(' ') + args.join(' '))));
        if (missing.contains(exeName))
            return -1;
        procs[exeName] << nextPid;
        return nextPid++;
    }
    // Copies of other folders or users count: a process of that name runs.
    bool exists(const QString& exeName) override
    {
        ++lookups;
        return !procs.value(exeName).isEmpty() || !elsewhere.value(exeName).isEmpty();
    }
    QSet<QString> running(const QStringList& exeNames) override
    {
        ++lookups;
        QSet<QString> out;
        for (const QString& name : exeNames)
            if (!procs.value(name).isEmpty() || !elsewhere.value(name).isEmpty())
                out.insert(name);
        return out;
    }
    QList<qint64> copies(const QString& exeName) override
    {
        ++lookups;
        return procs.value(exeName);
    }
    QList<RunningCopy> processes(const QString& exeName) override
    {
        ++lookups;
        QList<RunningCopy> out = elsewhere.value(exeName);
        for (const qint64 pid : procs.value(exeName))
            out << RunningCopy{pid, QStringLiteral("/programs/") + exeName, true, ages.value(pid, 3600000)};
        return out;
    }
    // The start lines only.
    QStringList starts() const { return calls.filter(QRegularExpression(QStringLiteral("^start "))); }
    void run(const QString& name) { procs[name] << nextPid++; }
};

class FakeView : public ConsoleCore::View
{
public:
    bool showing = false;
    int dataLoads = 0;
    int ipLoads = 0;
    int statusChanges = 0;
    std::optional<int> quitCode;

    bool windowShowing() const override { return showing; }
    void statusChanged() override { ++statusChanges; }
    void LoadDataSettings() override { ++dataLoads; }
    void LoadIpSettings() override { ++ipLoads; }
    void quit(int code) override { quitCode = code; }
};

// Runs the event loop until `done` or the time is up; returns `done()`.
inline bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

using nv::test::ScopedEnv;

} // namespace nv::console::test
