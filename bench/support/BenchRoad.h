// The road the whole-road benchmarks measure: NvSocket and NvsoftDataServer copied into a temporary
// programs' folder (on /dev/shm when there is one, so that disk syncs do not drown the figures, or in
// a folder the benchmark names, to measure on disk), on
// the embedded engine with the password `password`, the relay on 127.0.0.1 and a port the system
// picks. A benchmark makes its databases in `appDir() + "Data/"` between install() and start().
// Both processes are stopped when the object goes.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace nv::bench {

class BenchRoad
{
public:
    // `tag` names the folder ("nv-bench-XXXXXX"), made in `parent` when one is given.
    explicit BenchRoad(const QString& tag, const QString& parent = {});
    ~BenchRoad();
    BenchRoad(const BenchRoad&) = delete;
    BenchRoad& operator=(const BenchRoad&) = delete;

    // The folder, with a trailing slash.
    QString appDir() const { return m_dir.path() + QLatin1Char('/'); }

    // Copies the two programs from `programsDir` and writes Sys.ini; false, with why(), on a failure.
    bool install(const QString& programsDir, const QString& password);
    // Starts the relay (with `relayOptions` beside the port and address) and the server, and gives the
    // server time to register and connect. False, with why(), when either is not running.
    bool start(const QStringList& relayOptions = {});

    quint16 port() const { return m_port; }
    QProcess& relay() { return m_relay; }
    QProcess& server() { return m_server; }
    QString why() const { return m_why; }

private:
    QTemporaryDir m_dir;
    QProcess m_relay;
    QProcess m_server;
    quint16 m_port = 0;
    QString m_why;
};

// A database of `goods` rows "goods N" in table goods(id, name, price); with `withSales`, also an empty
// table sales(id, goods, qty, amount).
bool makeGoodsDatabase(const QString& file, int goods, bool withSales);

} // namespace nv::bench
