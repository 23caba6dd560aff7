// Whole-road benchmark of a data exchange server. Starts NvSocket and NvsoftDataServer in a temporary
// programs' folder on the embedded engine, then measures:
//   - small queries (one row by key) per second and p50/p99 latency with 1, 4, 15 and 32 clients, each
//     on its own connection through the relay, against the same queries run directly on the engine
//     in this process on one connection;
//   - an upload batch of 10,000 insert statements in one call against executing them directly.
// The folder goes on /dev/shm when there is one, so that disk syncs do not drown the figures.
#include "bench/support/BenchRoad.h"
#include "comserver/ClientConnection.h"
#include "dataserver/ServerBuild.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace nv;

namespace {

// Installs and starts the relay and data server through BenchRoad, builds identical SQLite goods
// databases for the server and for this process, then prints figures. roadQueries opens one
// ClientConnection per thread and calls repeatedly for kSeconds. directQueries makes the same
// lookups on one local connection. summarise turns per-call times into a rate and percentiles. The
// upload compares directUpload, which runs the statements one by one, with a single
// UpPosXsData_List call carrying the batch that uploadBatch builds and compresses. kPassword is
// used at install and as part of each call's first argument.
const QString kPassword = QStringLiteral("bench");
// Number of goods rows in every database. Lookup keys and the goods column of the inserts wrap
// modulo this value, so every key exists.
const int kGoods = 1000;
const int kSeconds = 3;

struct Figures
{
    double perSecond = 0;
    double p50Us = 0;
    double p99Us = 0;
};

// Sorts in place and reads percentiles by index: for 1000 samples, p50 is element 500 and p99 is
// element 990. The min keeps the index inside the vector. The rate divides by the nominal run
// time, not the measured one.
Figures summarise(std::vector<qint64>& nanos, double seconds)
{
    Figures f;
    if (nanos.empty())
        return f;
    std::sort(nanos.begin(), nanos.end());
    f.perSecond = double(nanos.size()) / seconds;
    f.p50Us = double(nanos[nanos.size() / 2]) / 1000.0;
    f.p99Us = double(nanos[std::min(nanos.size() - 1, nanos.size() * 99 / 100)]) / 1000.0;
    return f;
}

// Appends the low bytes of value, least significant first: 8000 with 4 bytes gives 40 1F 00 00.
void putLe(QByteArray& out, qint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// The raw batch is laid out as follows. First come the three letters Ver, the version 2.0 as its 8
// IEEE bytes, and three more little-endian header fields. Next come SQL with its terminating zero.
// Then, for each statement, a byte 1, a 4-byte length and the Latin-1 text. The whole buffer is
// zlib-compressed.
QByteArray uploadBatch(const QStringList& statements)
{
    QByteArray out("Ver");
    const double version = 2.0;
    quint64 bits;
    std::memcpy(&bits, &version, sizeof bits);
    putLe(out, qint64(bits), 8);
    putLe(out, 1, 4);
    putLe(out, 8000, 4);
    putLe(out, 1, 2);
    putLe(out, 4, 2);
    out.append("SQL", 4);
    for (const QString& s : statements) {
        const QByteArray text = s.toLatin1();
        out.append(char(1));
        putLe(out, text.size(), 4);
        out += text;
    }
    // compressBound gives the largest size the output can need. compress2 writes the real size
    // back into size, which is then used to trim the buffer.
    uLongf size = compressBound(uLong(out.size()));
    QByteArray packed(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(out.constData()),
              uLong(out.size()), Z_DEFAULT_COMPRESSION);
    packed.resize(qsizetype(size));
    return packed;
}

QStringList inserts(int from, int n)
{
    QStringList list;
    // Ids run from from to from+n-1, so no id repeats within one batch.
    for (int i = from; i < from + n; ++i)
        list << QStringLiteral("insert into sales(id, goods, qty, amount) values(%1, %2, 1, 2.5)")
                    .arg(i)
                    .arg(i % kGoods);
    return list;
}

bool makeDatabase(const QString& file)
{
    return bench::makeGoodsDatabase(file, kGoods, true);
}

Figures directQueries(const QString& file)
{
    std::vector<qint64> nanos;
    {
        // The connection is used inside a block, so its handle is gone before removeDatabase. Each
        // sample runs from building the QSqlQuery to reading the last row, and k cycles through
        // every key.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "direct");
        db.setDatabaseName(file);
        db.open();
        QElapsedTimer total;
        total.start();
        int k = 0;
        while (total.elapsed() < kSeconds * 1000) {
            QElapsedTimer t;
            t.start();
            QSqlQuery q(db);
            q.exec(QStringLiteral("select name, price from goods where id = %1").arg(k++ % kGoods));
            while (q.next())
                q.value(0);
            nanos.push_back(t.nsecsElapsed());
        }
    }
    QSqlDatabase::removeDatabase("direct");
    return summarise(nanos, kSeconds);
}

double directUpload(const QString& file, const QStringList& statements)
{
    QElapsedTimer t;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "directUpload");
        db.setDatabaseName(file);
        db.open();
        // The timer starts after open, so opening the database is not counted.
        t.start();
        QSqlQuery q(db);
        for (const QString& s : statements)
            q.exec(s);
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    QSqlDatabase::removeDatabase("directUpload");
    return ms;
}

Figures roadQueries(quint16 port, int clients, const char* method = "GetLargeData")
{
    const dataserver::ServerBuild& b = dataserver::dataServerBuild();
    // Each thread has its own sample vector, so no two threads write to the same vector and no
    // lock is needed. The failure counter is atomic because all threads share it.
    std::vector<std::vector<qint64>> perClient{size_t(clients)};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            com::ClientConnection connection;
            connection.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId);
            QElapsedTimer total;
            total.start();
            // Each client starts at a different key (c*37), so concurrent clients do not all ask
            // for the same row.
            int k = c * 37;
            while (total.elapsed() < kSeconds * 1000) {
                QElapsedTimer t;
                t.start();
                const com::CallResult r =
                    qstrcmp(method, "GetLargeData") == 0
                        ? connection.call("GetLargeData",
                                          {QString("Shop/" + kPassword),
                                           QStringLiteral("select name, price from goods where id = %1")
                                               .arg(k++ % kGoods),
                                           -1})
                        : connection.call(QString::fromLatin1(method));
                // Failed calls are counted, and their times still go into the samples.
                if (!r.succeeded())
                    ++failures;
                perClient[size_t(c)].push_back(t.nsecsElapsed());
            }
        });
    for (auto& t : threads)
        t.join();
    std::vector<qint64> all;
    for (auto& v : perClient)
        all.insert(all.end(), v.begin(), v.end());
    if (failures)
        std::printf("  (%d failed calls)\n", failures.load());
    return summarise(all, kSeconds);
}

// The server's own port, from its endpoint in Registry.ini.
quint16 serverPort(const QString& appDir)
{
    QFile f(appDir + "Registry.ini");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QString text = QString::fromUtf8(f.readAll());
    const auto m = QRegularExpression("Endpoint=127\\.0\\.0\\.1:(\\d+)").match(text);
    return m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::BenchRoad road(QStringLiteral("nv-bench"));
    const QString appDir = road.appDir();
    // If install or start fails, the message from why() is printed and the run exits with 1.
    if (!road.install(QStringLiteral(NV_BUILD_APPDIR), kPassword)) {
        std::fprintf(stderr, "%s\n", qPrintable(road.why()));
        return 1;
    }
    // Three databases hold the same goods: Master.db and Shop.db for the server, and direct.db for
    // the in-process baseline.
    makeDatabase(appDir + "Data/Master.db");
    const QString shop = appDir + "Data/Shop.db";
    makeDatabase(shop);
    makeDatabase(appDir + "direct.db");

    if (!road.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(road.why()));
        return 1;
    }
    const quint16 port = road.port();

    std::printf("small query (one row by key), %d s each\n", kSeconds);
    const Figures direct = directQueries(appDir + "direct.db");
    std::printf("%-28s %10.0f calls/s  p50 %8.1f us  p99 %8.1f us\n", "direct, 1 connection",
                direct.perSecond, direct.p50Us, direct.p99Us);
    // Each client count gets its own kSeconds window. The percentage compares its calls per second
    // with the one-connection direct figure.
    for (int clients : {1, 4, 15, 32}) {
        const Figures f = roadQueries(port, clients);
        std::printf("%-28s %10.0f calls/s  p50 %8.1f us  p99 %8.1f us  (%.0f%% of direct)\n",
                    qPrintable(QStringLiteral("road, %1 clients").arg(clients)), f.perSecond, f.p50Us,
                    f.p99Us, 100.0 * f.perSecond / direct.perSecond);
    }

    // Where the time goes: the call layer alone (no database), and without the relay.
    const Figures time1 = roadQueries(port, 1, "GetServerTime");
    std::printf("%-28s %10.0f calls/s  p50 %8.1f us  p99 %8.1f us\n", "road, GetServerTime, 1",
                time1.perSecond, time1.p50Us, time1.p99Us);
    const quint16 direct1 = serverPort(appDir);
    if (direct1 != 0) {
        const Figures f = roadQueries(direct1, 1);
        std::printf("%-28s %10.0f calls/s  p50 %8.1f us  p99 %8.1f us\n", "server without relay, 1",
                    f.perSecond, f.p50Us, f.p99Us);
        const Figures g = roadQueries(direct1, 15);
        std::printf("%-28s %10.0f calls/s  p50 %8.1f us  p99 %8.1f us\n", "server without relay, 15",
                    g.perSecond, g.p50Us, g.p99Us);
    }

    // One list of 10,000 statements feeds both the direct upload and the packed batch.
    const QStringList batch = inserts(1, 10000);
    const double directMs = directUpload(appDir + "direct.db", batch);
    com::ClientConnection c;
    const dataserver::ServerBuild& b = dataserver::dataServerBuild();
    c.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId);
    // Packing is timed apart from the call, so the road figure covers only the call itself.
    QElapsedTimer packing;
    packing.start();
    const QByteArray packed = uploadBatch(batch);
    const double packMs = double(packing.nsecsElapsed()) / 1e6;
    QElapsedTimer t;
    t.start();
    const com::CallResult r = c.call("UpPosXsData_List", {QString("Shop/" + kPassword), packed});
    const double roadMs = double(t.nsecsElapsed()) / 1e6;
    // FAILED is appended unless the call succeeded and its result converts to true.
    std::printf("upload of 10,000 inserts: direct %.0f ms, one call through the road %.0f ms (%.2fx)%s;"
                " packing on the till %.0f ms\n",
                directMs, roadMs, roadMs / directMs, r.succeeded() && r.result.toBool() ? "" : "  FAILED",
                packMs);
    return 0;
}
