// What packing a query result into a data packet costs over reading the same query: each benchmark
// runs the query and visits every cell, once bare (QSqlQuery::value) and once into the packet
// (QueryToPacket), on an embedded-engine table of typical columns, for 1 and 100,000 rows.
#include "foundation/data/QueryToPacket.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Compares two ways of handling the same SQLite query: reading every cell through
// QSqlQuery::value, and converting the query into a packet with queryToPacket. main opens one
// named connection on a file in a temporary folder, and both benchmarks look it up by the name
// below. Before timing, each rebuilds the goods table with the requested row count. Each iteration
// runs the same forward-only select, so query execution is in both figures and only the per-cell
// work differs.
const char* const Connection = "bench";

void fillTable(int rows)
{
    QSqlDatabase db = QSqlDatabase::database(QString::fromLatin1(Connection));
    QSqlQuery q(db);
    q.exec(QStringLiteral("drop table if exists goods"));
    q.exec(QStringLiteral("create table goods(id int, code varchar(20), name nvarchar(40), price money, "
                          "qty float, updated datetime, note text)"));
    // All inserts go in one transaction, so filling 100,000 rows does not pay for a commit per
    // row.
    db.transaction();
    q.prepare(QStringLiteral("insert into goods values(?, ?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < rows; ++i) {
        q.addBindValue(i);
        q.addBindValue(QStringLiteral("G%1").arg(i, 8, 10, QLatin1Char('0')));
        q.addBindValue(QStringLiteral("商品名称 %1").arg(i));
        q.addBindValue(QStringLiteral("%1.%2").arg(i % 1000).arg(i % 100, 2, 10, QLatin1Char('0')));
        q.addBindValue(i * 0.5);
        q.addBindValue(QStringLiteral("2024-05-%1 10:%2:00")
                           .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                           .arg(i % 60, 2, 10, QLatin1Char('0')));
        // Every third row gets a null note (a QVariant typed as string with no value), so null
        // cells are part of the data.
        q.addBindValue(i % 3 == 0 ? QVariant(QMetaType::fromType<QString>())
                                  : QVariant(QStringLiteral("remark")));
        q.exec();
    }
    db.commit();
}

QSqlQuery runQuery(int rows)
{
    QSqlQuery q(QSqlDatabase::database(QString::fromLatin1(Connection)));
    q.setForwardOnly(true);
    // The table holds rows rows with ids 0 to rows-1, so this select returns all of them.
    q.exec(QStringLiteral("select * from goods where id < %1").arg(rows));
    return q;
}

void BareIteration(benchmark::State& state)
{
    const int rows = int(state.range(0));
    fillTable(rows);
    for (auto _ : state) {
        QSqlQuery q = runQuery(rows);
        const int columns = q.record().count();
        while (q.next())
            for (int c = 0; c < columns; ++c)
                benchmark::DoNotOptimize(q.value(c));
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void QueryIntoPacket(benchmark::State& state)
{
    const int rows = int(state.range(0));
    fillTable(rows);
    qint64 bytes = 0;
    for (auto _ : state) {
        QSqlQuery q = runQuery(rows);
        // Only the size of the last iteration's packet is kept; it is reported as packet_bytes.
        const nv::QueryPacketResult packet = nv::queryToPacket(q, -1, QStringLiteral("QSQLITE"));
        bytes = packet.bytes.size();
        benchmark::DoNotOptimize(packet.bytes.constData());
    }
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["packet_bytes"] = double(bytes);
}

BENCHMARK(BareIteration)->Arg(1)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(QueryIntoPacket)->Arg(1)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QString::fromLatin1(Connection));
        db.setDatabaseName(dir.filePath(QStringLiteral("bench.db")));
        if (!db.open())
            return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QSqlDatabase::removeDatabase(QString::fromLatin1(Connection));
    return 0;
}
