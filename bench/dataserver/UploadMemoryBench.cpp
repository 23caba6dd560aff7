// Memory of a data exchange server under upload batches, through NvSocket on the embedded engine.
// Each scenario starts a fresh server process and reads its memory from /proc: the resident size
// once it has served one small upload (start), the peak resident size during the scenario (VmHWM,
// reset through clear_refs before it), and the resident size one second after the last reply
// (settled). Scenarios:
//   - row bomb: 16 uploads at once, each about 64 KB, inflating to just under the 64 MiB cap of
//     one-byte rows: more rows than a batch of that size may hold;
//   - cut-at-end bomb: 16 at once, each inflating to just under the cap of statement rows whose last
//     row is cut: the whole batch is loaded before it is found damaged (the worst case);
//   - over-cap bomb: 16 at once, each inflating beyond the cap;
//   - large batch: one upload of 8 MiB of insert statements that runs; its peak over its inflated size.
// NV_BENCH_PROGRAMS names another programs' folder to measure (an older build, as a baseline);
// NV_BENCH_CLIENTS changes the 16 uploads at once (an older build may need far more memory);
// NV_BENCH_ONLY runs the scenarios whose name contains it.
// Run: build/bench-bin/upload_memory_bench
#include "bench/support/BenchRoad.h"
#include "comserver/ClientConnection.h"
#include "dataserver/ServerBuild.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace nv;

namespace {

const QString kPassword = QStringLiteral("bench");
constexpr qint64 kCap = qint64(64) * 1024 * 1024;

void putLe(QByteArray& out, qint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// The head of a version 2.0 dataset stream with one String(8000) field "SQL".
QByteArray streamHead()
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
    return out;
}

void appendRow(QByteArray& out, const QByteArray& text)
{
    out.append(char(1));
    putLe(out, text.size(), 4);
    out += text;
}

// Compresses in pieces, so that a bomb never needs its inflated form in this process at once.
QByteArray deflateGenerated(const std::function<bool(QByteArray&)>& next)
{
    z_stream zs{};
    deflateInit(&zs, 9);
    QByteArray packed;
    QByteArray piece;
    bool more = true;
    unsigned char out[65536];
    while (more) {
        piece.clear();
        more = next(piece);
        zs.next_in = reinterpret_cast<Bytef*>(piece.data());
        zs.avail_in = uInt(piece.size());
        int rc = Z_OK;
        do {
            zs.next_out = out;
            zs.avail_out = sizeof out;
            rc = deflate(&zs, more ? Z_NO_FLUSH : Z_FINISH);
            packed.append(reinterpret_cast<const char*>(out), qsizetype(sizeof out - zs.avail_out));
        } while (zs.avail_out == 0 || (!more && rc != Z_STREAM_END));
    }
    deflateEnd(&zs);
    return packed;
}

// Inflated size: just under the cap; rows of one byte (a null value).
QByteArray rowBomb(qint64& inflated)
{
    const QByteArray head = streamHead();
    const qint64 total = kCap - 1024;
    qint64 made = 0;
    inflated = total;
    return deflateGenerated([&](QByteArray& piece) {
        if (made == 0)
            piece = head;
        const qint64 n = std::min<qint64>(1 << 20, total - made - piece.size());
        piece.append(QByteArray(qsizetype(n), '\0')); // flag byte 0: a null row
        made += piece.size();
        return made < total;
    });
}

// Inflated size: just under the cap; statement rows, the last one cut.
QByteArray cutAtEndBomb(qint64& inflated)
{
    QByteArray row;
    appendRow(row, "insert into sales(id, goods, qty, amount) values(1, 2, 1, 2.5)");
    const qint64 rows = (kCap - 4096) / row.size();
    QByteArray block;
    for (int i = 0; i < 4096; ++i)
        block += row;
    qint64 made = 0, rowsMade = 0;
    inflated = 0;
    return deflateGenerated([&](QByteArray& piece) {
        if (made == 0)
            piece = streamHead();
        if (rowsMade + 4096 <= rows) {
            piece += block;
            rowsMade += 4096;
        } else {
            piece += row.left(row.size() / 2);
            rowsMade = rows;
        }
        made += piece.size();
        inflated = made;
        return rowsMade < rows;
    });
}

QByteArray overCapBomb(qint64& inflated)
{
    const QByteArray head = streamHead();
    const qint64 total = kCap + kCap / 2;
    qint64 made = 0;
    inflated = total;
    return deflateGenerated([&](QByteArray& piece) {
        if (made == 0)
            piece = head;
        piece.append(QByteArray(1 << 20, '\0'));
        made += piece.size();
        return made < total;
    });
}

QByteArray largeBatch(qint64& inflated, int from)
{
    QByteArray plain = streamHead();
    for (int i = from; plain.size() < 8 * 1024 * 1024; ++i)
        appendRow(plain, QStringLiteral("insert into sales(id, goods, qty, amount) values(%1, %2, 1, 2.5)")
                             .arg(i)
                             .arg(i % 1000)
                             .toLatin1());
    inflated = plain.size();
    uLongf size = compressBound(uLong(plain.size()));
    QByteArray packed(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
              reinterpret_cast<const Bytef*>(plain.constData()), uLong(plain.size()), Z_DEFAULT_COMPRESSION);
    packed.resize(qsizetype(size));
    return packed;
}

qint64 statusKb(qint64 pid, const char* key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void resetPeak(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

struct Server
{
    bench::BenchRoad road{QStringLiteral("nv-upmem")};
    quint16 port = 0;

    bool start()
    {
        const QString programs = qEnvironmentVariableIsSet("NV_BENCH_PROGRAMS")
                                     ? qEnvironmentVariable("NV_BENCH_PROGRAMS")
                                     : QStringLiteral(NV_BUILD_APPDIR);
        if (!road.install(programs, kPassword))
            return false;
        for (const char* name : {"Master", "Shop"}) {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "setup");
                db.setDatabaseName(road.appDir() + "Data/" + name + ".db");
                db.open();
                QSqlQuery(db).exec(
                    "create table sales(id int primary key, goods int, qty int, amount float)");
            }
            QSqlDatabase::removeDatabase("setup");
        }
        if (!road.start())
            return false;
        port = road.port();
        return true;
    }
};

// Sends `packed` from `clients` connections at once; answers how many calls gave True.
int uploadAtOnce(quint16 port, const QByteArray& packed, int clients)
{
    const dataserver::ServerBuild& b = dataserver::dataServerBuild();
    std::atomic<int> trueCount{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            com::ClientConnection connection;
            connection.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId);
            const com::CallResult r =
                connection.call("UpPosXsData_List", {QString("Shop/" + kPassword), packed});
            if (r.succeeded() && r.result.toBool())
                ++trueCount;
        });
    for (auto& t : threads)
        t.join();
    return trueCount;
}

void scenario(const char* name, const QByteArray& packed, qint64 inflated, int clients)
{
    if (!QString::fromLatin1(name).contains(qEnvironmentVariable("NV_BENCH_ONLY")))
        return;
    Server s;
    if (!s.start()) {
        std::printf("%-18s %s\n", name, qPrintable(s.road.why()));
        return;
    }
    const qint64 pid = s.road.server().processId();
    // Warm up: one small batch, so the connection, the pool and the database are in place.
    {
        QByteArray plain = streamHead();
        appendRow(plain, "insert into sales values(0, 0, 0, 0)");
        uLongf size = compressBound(uLong(plain.size()));
        QByteArray warm(qsizetype(size), '\0');
        compress2(reinterpret_cast<Bytef*>(warm.data()), &size,
                  reinterpret_cast<const Bytef*>(plain.constData()), uLong(plain.size()), 6);
        warm.resize(qsizetype(size));
        uploadAtOnce(s.port, warm, 1);
    }
    QThread::msleep(300);
    const qint64 startKb = statusKb(pid, "VmRSS:");
    resetPeak(pid);
    QElapsedTimer t;
    t.start();
    const int trueCount = uploadAtOnce(s.port, packed, clients);
    const double seconds = double(t.elapsed()) / 1000.0;
    const qint64 peakKb = statusKb(pid, "VmHWM:");
    QThread::msleep(1000);
    const qint64 settledKb = statusKb(pid, "VmRSS:");
    const double perUpload = double(peakKb - startKb) * 1024.0 / clients / double(inflated);
    std::printf("%-18s %2d x %7.1f KB -> %6.1f MiB: %2d True, %5.1f s; RSS start %6.1f MiB, peak %7.1f MiB,"
                " settled %6.1f MiB; (peak-start)/uploads/inflated %.2f\n",
                name, clients, double(packed.size()) / 1024.0, double(inflated) / 1048576.0, trueCount,
                seconds, double(startKb) / 1024.0, double(peakKb) / 1024.0, double(settledKb) / 1024.0,
                perUpload);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int bombs =
        qEnvironmentVariableIsSet("NV_BENCH_CLIENTS") ? qEnvironmentVariableIntValue("NV_BENCH_CLIENTS") : 16;
    qint64 inflated = 0;
    const QByteArray rows = rowBomb(inflated);
    scenario("row bomb", rows, inflated, bombs);
    const QByteArray cut = cutAtEndBomb(inflated);
    scenario("cut-at-end bomb", cut, inflated, bombs);
    const QByteArray over = overCapBomb(inflated);
    scenario("over-cap bomb", over, kCap, bombs);
    const QByteArray large = largeBatch(inflated, 1);
    scenario("large batch", large, inflated, 1);
    return 0;
}
