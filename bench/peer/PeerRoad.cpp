// The road's side of the side-by-side benchmark (bench/peer/run). Starts NvSocket and NvsoftDataServer
// in a temporary programs' folder on the embedded engine, with a database "Shop" holding the goods
// table of 1,000 rows that the other systems get too, prints "ready", then answers lines on standard
// input:
//     run <clients> <seconds>
// connects that many clients through the relay, runs "select name, price from goods where id = k"
// (k cycling through the keys) as fast as each client can for the given time, and prints one line:
//     result calls=<n> seconds=<s> p50_us=<x> p99_us=<y> failed=<n> ctx_server=<n> ctx_relay=<n>
//     ctx_client=<n>
// where ctx_* are the context switches (voluntary and involuntary, every thread) each process made
// while the clients were calling; the clients are connected before and closed after that window.
// "quit" (or the end of the input) stops both programs.
#include "comserver/ClientConnection.h"
#include "dataserver/ServerBuild.h"
#include "foundation/core/PassScramble.h"
#include "foundation/core/StartSwitch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace nv;

namespace {

const QString kPassword = QStringLiteral("bench");
const int kGoods = 1000;

// Context switches of every live thread of a process.
qint64 contextSwitches(const QString& pid)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

bool makeDatabase(const QString& file)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "setup");
        db.setDatabaseName(file);
        if (!db.open())
            return false;
        QSqlQuery q(db);
        q.exec("create table goods(id int primary key, name varchar(40), price float)");
        db.transaction();
        for (int i = 0; i < kGoods; ++i)
            q.exec(QStringLiteral("insert into goods values(%1, 'goods %1', %2)").arg(i).arg(i * 0.5));
        db.commit();
    }
    QSqlDatabase::removeDatabase("setup");
    return true;
}

void runClients(quint16 port, int clients, int seconds, const QString& serverPid, const QString& relayPid)
{
    const dataserver::ServerBuild& b = dataserver::dataServerBuild();
    std::vector<std::vector<qint64>> perClient{size_t(clients)};
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::barrier connected(clients + 1);
    std::barrier started(clients + 1);
    std::barrier finished(clients + 1);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            com::ClientConnection connection;
            try {
                connection.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId);
            } catch (...) {
                ++failures;
            }
            connected.arrive_and_wait();
            started.arrive_and_wait();
            int k = c * 37;
            auto& nanos = perClient[size_t(c)];
            nanos.reserve(200000);
            while (!stop.load(std::memory_order_relaxed) && connection.isConnected()) {
                QElapsedTimer t;
                t.start();
                const com::CallResult r = connection.call(
                    "GetLargeData",
                    {QString("Shop/" + kPassword),
                     QStringLiteral("select name, price from goods where id = %1").arg(k++ % kGoods), -1});
                if (!r.succeeded())
                    ++failures;
                nanos.push_back(t.nsecsElapsed());
            }
            finished.arrive_and_wait();
        });
    connected.arrive_and_wait();
    const qint64 server0 = contextSwitches(serverPid), relay0 = contextSwitches(relayPid),
                 client0 = contextSwitches(QString::number(QCoreApplication::applicationPid()));
    QElapsedTimer window;
    window.start();
    started.arrive_and_wait();
    QThread::msleep(ulong(seconds) * 1000);
    stop = true;
    const double elapsed = double(window.nsecsElapsed()) / 1e9;
    // Taken as the last calls end, before any client thread or connection goes away.
    std::vector<qint64> all;
    const qint64 server1 = contextSwitches(serverPid), relay1 = contextSwitches(relayPid),
                 client1 = contextSwitches(QString::number(QCoreApplication::applicationPid()));
    finished.arrive_and_wait();
    for (auto& t : threads)
        t.join();
    for (auto& v : perClient)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    const auto pct = [&](int p) {
        return all.empty() ? 0.0
                           : double(all[std::min(all.size() - 1, all.size() * size_t(p) / 100)]) / 1000.0;
    };
    std::printf(
        "result calls=%zu seconds=%.3f p50_us=%.1f p99_us=%.1f failed=%d ctx_server=%lld ctx_relay=%lld "
        "ctx_client=%lld\n",
        all.size(), elapsed, pct(50), pct(99), failures.load(), server1 - server0, relay1 - relay0,
        client1 - client0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/nv-peer-XXXXXX")
                                                : QDir::tempPath() + QStringLiteral("/nv-peer-XXXXXX"));
    const QString appDir = dir.path() + "/";
    // The programs built with this driver, or those of another build (bench/peer/run --programs), to
    // measure an older road against a newer one in the same run.
    const QString built = qEnvironmentVariableIsEmpty("NVSOFT_PEER_PROGRAMS")
                              ? QStringLiteral(NV_BUILD_APPDIR) + "/"
                              : qEnvironmentVariable("NVSOFT_PEER_PROGRAMS") + "/";
    for (const char* program : {"NvsoftDataServer", "NvSocket"}) {
        QFile::copy(built + program, appDir + program);
        QFile::setPermissions(appDir + program, QFile::permissions(built + program));
    }
    QFile ini(appDir + "Sys.ini");
    ini.open(QIODevice::WriteOnly);
    ini.write(QStringLiteral("[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\n")
                  .arg(EncodePass(kPassword))
                  .toUtf8());
    ini.close();
    QDir().mkpath(appDir + "Data");
    makeDatabase(appDir + "Data/Master.db");
    makeDatabase(appDir + "Data/Shop.db");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NVSOFT_APPDIR", dir.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess relay, server;
    for (QProcess* p : {&relay, &server}) {
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(dir.path());
    }
    // Every run connects its clients afresh, more than the default cap of new connections allows.
    relay.start(appDir + "NvSocket", {"--port", "0", "--address", "127.0.0.1", "--max-new-per-address", "0"});
    quint16 port = 0;
    const QRegularExpression listening(":(\\d+)");
    for (int i = 0; i < 100 && port == 0; ++i) {
        relay.waitForReadyRead(100);
        const auto m = listening.match(QString::fromLocal8Bit(relay.peek(4096)));
        if (m.hasMatch())
            port = quint16(m.captured(1).toUInt());
    }
    BuildStartSwitch();
    server.start(appDir + "NvsoftDataServer", {"/" + StartSwitch()});
    server.waitForStarted(5000);
    QThread::msleep(1500);
    if (port == 0 || server.state() != QProcess::Running) {
        std::fprintf(stderr, "could not start the relay (port %u) or the server: %s %s\n", unsigned(port),
                     relay.readAllStandardError().constData(), server.readAllStandardError().constData());
        return 1;
    }
    const QString serverPid = QString::number(server.processId());
    const QString relayPid = QString::number(relay.processId());
    std::printf("ready\n");
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        int clients = 0, seconds = 0;
        if (std::sscanf(line.c_str(), "run %d %d", &clients, &seconds) == 2 && clients > 0 && seconds > 0)
            runClients(port, clients, seconds, serverPid, relayPid);
        else if (line == "quit")
            break;
        else {
            std::printf("error unknown command\n");
            std::fflush(stdout);
        }
    }
    server.terminate();
    relay.terminate();
    server.waitForFinished(3000);
    relay.waitForFinished(3000);
    return 0;
}
