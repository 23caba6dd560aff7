// The road's side of the side-by-side benchmark (bench/peer/run). Starts NvSocket and NvsoftDataServer
// in a temporary programs' folder on the embedded engine, with a database "Shop" holding the goods
// table of 1,000 rows that the other systems get too and an empty sales table, prints
//     ready synchronous=<mode> journal_mode=<mode>
// (the durability settings of the server's own connection, asked through the road), then answers
// lines on standard input:
//     run <kind> <clients> <seconds>
// connects that many clients, runs calls of one kind as fast as each client can for the given time,
// and prints one line:
//     result calls=<n> seconds=<s> p50_us=<x> p99_us=<y> failed=<n> rows=<n> stored=<n> ctx_server=<n>
//     ctx_relay=<n> ctx_client=<n> cpu_server_us=<n> cpu_relay_us=<n> cpu_client_us=<n>
// The kinds:
//     select  GetLargeData "select name, price from goods where id = k" (k cycling through the keys),
//             each returned packet decoded whole, as any client does before using it; a call that does
//             not give one row counts as failed
//     insert  ExecSql "insert into sales(id, goods, qty, amount) values(k, ...)", a new key each call
//     upload  UpPosXsData_List with a batch of 100 such inserts, packed as a till packs them (the
//             packing is not timed)
//     large   GetLargeData "select * from goods" (1,000 rows), every value of the packet turned into
//             the caller's own (the key an integer, the name a text, the price a double), read in
//             place with DataPacketReader; with --whole-packet through DataPacket::fromBytes, the
//             client of older builds (bench/peer/run --before)
//     engine  the large call's work in this process straight on the engine, no road: each client its
//             own connection to the database file, the statement prepared once, every row stepped
//             and every value turned into the caller's own (the baseline of the road's share)
//     values  the large call's packet made and read in this process as older builds did, no
//             transport: the query through the Qt driver's values into the packet (queryToPacket),
//             decoded whole (DataPacket::fromBytes), every value converted
//     direct  the same as this build does it: the engine's rows straight into the packet
//             (SqliteQueryPacket, the statement kept), read in place (DataPacketReader)
// rows is what the calls that answered True should have stored, stored the rows the sales table
// gained (counted through the road after the run). ctx_* are the context switches (voluntary and
// involuntary, every thread) and cpu_* the processor time each process used while the clients were
// calling (cpu_client_us this driver's, whose threads are the clients); the clients are connected
// before and closed after that window.
// "quit" (or the end of the input) stops both programs.
//
// Options: --hand-off 0 runs the relay relaying every frame (the default hands each client over to
// the server after its Create); --folder DIR makes the programs' folder in DIR (on disk) instead of
// /dev/shm.
#include "bench/support/BenchRoad.h"
#include "bench/support/ProcStats.h"
#include "comserver/ClientConnection.h"
#include "dataserver/ServerBuild.h"
#include "foundation/data/DataPacket.h"
#include "foundation/data/DataPacketError.h"
#include "foundation/data/DataPacketReader.h"
#include "foundation/data/QueryToPacket.h"
#include "foundation/data/SqliteHandle.h"
#include "foundation/data/SqliteQueryPacket.h"
#include "foundation/data/SqliteStatementCache.h"
#include "tests/dataserver/UploadStream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <malloc.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

using namespace nv;

namespace {

const QString kPassword = QStringLiteral("bench");
const QString kShop = QStringLiteral("Shop/bench");
const int kGoods = 1000;
const int kUploadStatements = 100;

enum class Kind
{
    Select,
    Insert,
    Upload,
    Large,
    Engine,
    Values,
    Direct
};

// The database file, for the engine's own clients.
QString shopFile;

// The goods select in process: the engine's interface, every value converted.
bool engineOnce(sqlite3_stmt* statement)
{
    qint64 sum = 0;
    int rows = 0;
    std::string name;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const int id = sqlite3_column_int(statement, 0);
        name.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                    size_t(sqlite3_column_bytes(statement, 1)));
        const double price = sqlite3_column_double(statement, 2);
        sum += id + qint64(name.size()) + qint64(price);
        ++rows;
    }
    sqlite3_reset(statement);
    return rows == kGoods && sum > 0;
}

// Whether the large-result calls decode the packet whole, as older clients did.
bool wholePacket = false;

// Every value of the goods packet in the caller's hands; false unless it holds the 1,000 rows.
bool convertGoods(const QByteArray& bytes, bool whole = wholePacket)
{
    qint64 sum = 0;
    if (whole) {
        const DataPacket packet = DataPacket::fromBytes(bytes);
        if (packet.rowCount() != kGoods || packet.fieldCount() != 3)
            return false;
        for (int r = 0; r < packet.rowCount(); ++r) {
            const int id = packet.value(r, 0).toInt();
            const QString name = packet.value(r, 1).toString();
            const double price = packet.value(r, 2).toDouble();
            sum += id + name.size() + qint64(price);
        }
        return sum > 0;
    }
    DataPacketReader reader(bytes);
    if (reader.rowCount() != kGoods || reader.fieldCount() != 3)
        return false;
    while (reader.next()) {
        const qint64 id = reader.integer(0);
        const QString name = reader.text(1);
        const double price = reader.real(2);
        sum += id + name.size() + qint64(price);
    }
    return sum > 0;
}

void connectClient(com::ClientConnection& connection, quint16 port)
{
    const dataserver::ServerBuild& b = dataserver::dataServerBuild();
    connection.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId);
}

// The one value of a one-row query through the road, or an empty text.
QString askOne(quint16 port, const QString& sql)
{
    try {
        com::ClientConnection connection;
        connectClient(connection, port);
        const com::CallResult r = connection.call("GetLargeData", {kShop, sql, -1});
        if (r.succeeded() && r.result.metaType().id() == QMetaType::QByteArray) {
            const DataPacket packet = DataPacket::fromBytes(r.result.toByteArray());
            if (packet.rowCount() == 1 && packet.fieldCount() >= 1)
                return packet.value(0, 0).toString();
        }
    } catch (const std::exception&) {
    }
    return {};
}

QString synchronousName(const QString& value)
{
    static const char* names[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok && n >= 0 && n < 4 ? QString::fromLatin1(names[n]) : QStringLiteral("unknown");
}

QString insertStatement(qint64 key)
{
    return QStringLiteral("insert into sales(id, goods, qty, amount) values(%1, %2, 1, 2.5)")
        .arg(key)
        .arg(key % kGoods);
}

// One call of the kind; true when it answered as it should. `key` is the client's next free key.
bool callOnce(com::ClientConnection& connection, Kind kind, qint64& key, qint64& rows, QElapsedTimer& timer)
{
    switch (kind) {
    case Kind::Select: {
        timer.start();
        const com::CallResult r = connection.call(
            "GetLargeData",
            {kShop, QStringLiteral("select name, price from goods where id = %1").arg(key++ % kGoods), -1});
        if (!r.succeeded() || r.result.metaType().id() != QMetaType::QByteArray)
            return false;
        try {
            return DataPacket::fromBytes(r.result.toByteArray()).rowCount() == 1;
        } catch (const DataPacketError&) {
            return false;
        }
    }
    case Kind::Large: {
        timer.start();
        const com::CallResult r =
            connection.call("GetLargeData", {kShop, QStringLiteral("select * from goods"), -1});
        if (!r.succeeded() || r.result.metaType().id() != QMetaType::QByteArray)
            return false;
        try {
            return convertGoods(r.result.toByteArray());
        } catch (const DataPacketError&) {
            return false;
        }
    }
    case Kind::Engine:
    case Kind::Values:
    case Kind::Direct:
        return false; // run in runClients, on connections of their own
    case Kind::Insert: {
        timer.start();
        const com::CallResult r = connection.call("ExecSql", {kShop, insertStatement(key++)});
        const bool ok = r.succeeded() && r.result.toBool();
        rows += ok ? 1 : 0;
        return ok;
    }
    case Kind::Upload: {
        QStringList statements;
        for (int i = 0; i < kUploadStatements; ++i)
            statements << insertStatement(key++);
        const QByteArray packed = test::UploadBatchBytes(statements);
        timer.start();
        const com::CallResult r = connection.call("UpPosXsData_List", {kShop, packed});
        const bool ok = r.succeeded() && r.result.toBool();
        rows += ok ? kUploadStatements : 0;
        return ok;
    }
    }
    return false;
}

void runClients(quint16 port, Kind kind, int clients, int seconds, qint64 serverPid, qint64 relayPid)
{
    static int runs = 0;
    ++runs;
    const qint64 salesBefore = askOne(port, QStringLiteral("select count(*) from sales")).toLongLong();
    std::vector<std::vector<qint64>> perClient{size_t(clients)};
    std::vector<qint64> rowsPerClient(size_t(clients), 0);
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::barrier connected(clients + 1);
    std::barrier started(clients + 1);
    std::barrier finished(clients + 1);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            com::ClientConnection connection;
            sqlite3* engine = nullptr;
            sqlite3_stmt* goods = nullptr;
            if (kind == Kind::Engine) {
                if (sqlite3_open_v2(QFile::encodeName(shopFile).constData(), &engine, SQLITE_OPEN_READONLY,
                                    nullptr) != SQLITE_OK ||
                    sqlite3_prepare_v2(engine, "select * from goods", -1, &goods, nullptr) != SQLITE_OK)
                    ++failures;
            } else {
                try {
                    connectClient(connection, port);
                } catch (...) {
                    ++failures;
                }
            }
            connected.arrive_and_wait();
            started.arrive_and_wait();
            // Keys of a run and client of their own: a write never meets a key written before.
            qint64 key = kind == Kind::Select ? c * 37 : (qint64(runs) * 100 + c) * 100'000'000;
            auto& nanos = perClient[size_t(c)];
            nanos.reserve(200000);
            while (!stop.load(std::memory_order_relaxed) && kind == Kind::Engine && goods) {
                QElapsedTimer t;
                t.start();
                if (!engineOnce(goods))
                    ++failures;
                nanos.push_back(t.nsecsElapsed());
            }
            if (kind == Kind::Values || kind == Kind::Direct) {
                const QString name = QStringLiteral("peer-paths-%1").arg(c);
                {
                    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                    db.setDatabaseName(shopFile);
                    if (!db.open())
                        ++failures;
                    SqliteStatementCache statements(sqliteHandleOf(db));
                    const QString goodsQuery = QStringLiteral("select * from goods");
                    while (!stop.load(std::memory_order_relaxed) && db.isOpen()) {
                        QElapsedTimer t;
                        t.start();
                        QByteArray bytes;
                        if (kind == Kind::Values) {
                            QSqlQuery q(db);
                            q.setForwardOnly(true);
                            if (q.exec(goodsQuery))
                                bytes = queryToPacket(q, -1, db.driverName()).bytes;
                        } else {
                            bytes = SqliteQueryPacket::run(statements, goodsQuery, -1).bytes;
                        }
                        try {
                            if (!convertGoods(bytes, kind == Kind::Values))
                                ++failures;
                        } catch (const DataPacketError&) {
                            ++failures;
                        }
                        nanos.push_back(t.nsecsElapsed());
                    }
                }
                QSqlDatabase::removeDatabase(name);
            }
            while (!stop.load(std::memory_order_relaxed) && kind != Kind::Engine && kind != Kind::Values &&
                   kind != Kind::Direct && connection.isConnected()) {
                QElapsedTimer t;
                if (!callOnce(connection, kind, key, rowsPerClient[size_t(c)], t))
                    ++failures;
                nanos.push_back(t.nsecsElapsed());
            }
            finished.arrive_and_wait();
            sqlite3_finalize(goods);
            sqlite3_close(engine);
        });
    connected.arrive_and_wait();
    const qint64 server0 = nv::bench::contextSwitches(serverPid),
                 relay0 = nv::bench::contextSwitches(relayPid),
                 client0 = nv::bench::contextSwitches(QCoreApplication::applicationPid());
    const qint64 serverCpu0 = nv::bench::cpuMicroseconds(serverPid),
                 relayCpu0 = nv::bench::cpuMicroseconds(relayPid),
                 clientCpu0 = nv::bench::cpuMicroseconds(QCoreApplication::applicationPid());
    QElapsedTimer window;
    window.start();
    started.arrive_and_wait();
    QThread::msleep(ulong(seconds) * 1000);
    stop = true;
    // Taken as the last calls end, before any client thread or connection goes away.
    std::vector<qint64> all;
    const qint64 server1 = nv::bench::contextSwitches(serverPid),
                 relay1 = nv::bench::contextSwitches(relayPid),
                 client1 = nv::bench::contextSwitches(QCoreApplication::applicationPid());
    const qint64 serverCpu1 = nv::bench::cpuMicroseconds(serverPid),
                 relayCpu1 = nv::bench::cpuMicroseconds(relayPid),
                 clientCpu1 = nv::bench::cpuMicroseconds(QCoreApplication::applicationPid());
    finished.arrive_and_wait();
    // The calls under way when the window closed end before the clients stop: the window runs to here.
    const double elapsed = double(window.nsecsElapsed()) / 1e9;
    for (auto& t : threads)
        t.join();
    for (auto& v : perClient)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    const auto pct = [&](int p) {
        return all.empty() ? 0.0
                           : double(all[std::min(all.size() - 1, all.size() * size_t(p) / 100)]) / 1000.0;
    };
    qint64 rows = 0;
    for (qint64 r : rowsPerClient)
        rows += r;
    const qint64 stored =
        kind == Kind::Select || kind == Kind::Large || kind == Kind::Engine || kind == Kind::Values ||
                kind == Kind::Direct
            ? 0
            : askOne(port, QStringLiteral("select count(*) from sales")).toLongLong() - salesBefore;
    std::printf("result calls=%zu seconds=%.3f p50_us=%.1f p99_us=%.1f failed=%d rows=%lld stored=%lld "
                "ctx_server=%lld ctx_relay=%lld ctx_client=%lld cpu_server_us=%lld cpu_relay_us=%lld "
                "cpu_client_us=%lld\n",
                all.size(), elapsed, pct(50), pct(99), failures.load(), rows, stored, server1 - server0,
                relay1 - relay0, client1 - client0, serverCpu1 - serverCpu0, relayCpu1 - relayCpu0,
                clientCpu1 - clientCpu0);
    std::fflush(stdout);
}

// The value that follows `name` among the program's arguments, or `fallback`.
QString option(const QStringList& args, const QString& name, const QString& fallback)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    wholePacket = args.contains(QStringLiteral("--whole-packet"));
    bench::BenchRoad road(QStringLiteral("nv-peer"), option(args, QStringLiteral("--folder"), {}));
    const QString appDir = road.appDir();
    // The programs built with this driver, or those of another build (bench/peer/run --before), to
    // measure an older road against a newer one in the same run.
    const QString built = qEnvironmentVariableIsEmpty("NVSOFT_PEER_PROGRAMS")
                              ? QStringLiteral(NV_BUILD_APPDIR) + "/"
                              : qEnvironmentVariable("NVSOFT_PEER_PROGRAMS") + "/";
    if (!road.install(built, kPassword)) {
        std::fprintf(stderr, "%s\n", qPrintable(road.why()));
        return 1;
    }
    bench::makeGoodsDatabase(appDir + "Data/Master.db", kGoods, false);
    bench::makeGoodsDatabase(appDir + "Data/Shop.db", kGoods, true);
    shopFile = appDir + "Data/Shop.db";

    // Every run connects its clients afresh, more than the default cap of new connections allows.
    if (!road.start({QStringLiteral("--max-new-per-address"), QStringLiteral("0"),
                     QStringLiteral("--hand-off"),
                     option(args, QStringLiteral("--hand-off"), QStringLiteral("1"))})) {
        std::fprintf(stderr, "%s\n", qPrintable(road.why()));
        return 1;
    }
    const quint16 port = road.port();
    const qint64 serverPid = road.server().processId();
    const qint64 relayPid = road.relay().processId();
    // What a client holds decoded per byte of the large call's packet, read whole and in place.
    try {
        com::ClientConnection connection;
        connectClient(connection, port);
        const com::CallResult r =
            connection.call("GetLargeData", {kShop, QStringLiteral("select * from goods"), -1});
        const QByteArray bytes = r.result.toByteArray();
        const auto held = [] { return qint64(mallinfo2().uordblks); };
        const qint64 before = held();
        std::optional<DataPacket> whole = DataPacket::fromBytes(bytes);
        const qint64 wholeBytes = held() - before;
        whole.reset();
        const qint64 before2 = held();
        std::optional<DataPacketReader> reader(std::in_place, bytes);
        const qint64 readerBytes = held() - before2;
        std::fprintf(
            stderr,
            "peer_road: the goods packet is %lld bytes; decoded, a client holds %.2f bytes per wire "
            "byte read whole (DataPacket), %.2f read in place (DataPacketReader, besides the packet)\n",
            (long long)bytes.size(), double(wholeBytes) / double(std::max<qsizetype>(1, bytes.size())),
            double(readerBytes) / double(std::max<qsizetype>(1, bytes.size())));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "peer_road: the goods packet could not be measured: %s\n", e.what());
    }
    const QString journal = askOne(port, QStringLiteral("pragma journal_mode"));
    std::printf("ready synchronous=%s journal_mode=%s\n",
                qPrintable(synchronousName(askOne(port, QStringLiteral("pragma synchronous")))),
                qPrintable(journal.isEmpty() ? QStringLiteral("unknown") : journal));
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        char kindName[16] = {};
        int clients = 0, seconds = 0;
        if (std::sscanf(line.c_str(), "run %15s %d %d", kindName, &clients, &seconds) == 3 && clients > 0 &&
            clients < 100 && seconds > 0 &&
            (!std::strcmp(kindName, "select") || !std::strcmp(kindName, "insert") ||
             !std::strcmp(kindName, "upload") || !std::strcmp(kindName, "large") ||
             !std::strcmp(kindName, "engine") || !std::strcmp(kindName, "values") ||
             !std::strcmp(kindName, "direct"))) {
            const Kind kind = !std::strcmp(kindName, "select")   ? Kind::Select
                              : !std::strcmp(kindName, "insert") ? Kind::Insert
                              : !std::strcmp(kindName, "large")  ? Kind::Large
                              : !std::strcmp(kindName, "engine") ? Kind::Engine
                              : !std::strcmp(kindName, "values") ? Kind::Values
                              : !std::strcmp(kindName, "direct") ? Kind::Direct
                                                                 : Kind::Upload;
            runClients(port, kind, clients, seconds, serverPid, relayPid);
        } else if (line == "quit") {
            break;
        } else {
            std::printf("error unknown command\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
