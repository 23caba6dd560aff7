// Load speed and memory of the in-memory dataset's stream loader: a million statement rows (one
// String(8000) field of short statements, the statement-batch shape) and a million rows of six
// fixed-size fields. Counters: rows per second, the stream's size, the dataset's resident growth and
// the bytes its stored rows hold, per row and against the stream's size. Each benchmark runs in a
// process of its own (the program starts itself once per benchmark), since rows freed by one stay with
// the allocator and would hide the next one's growth.
#include "tests/memdata/MemStreamWriter.h"

#include "memdata/TMemData.h"

#include <QBuffer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

using nv::test::MemStreamWriter;

constexpr int kRows = 1000000;

qint64 ResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = status.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * 4096 : 0;
}

const QByteArray& StatementStream()
{
    static const QByteArray bytes = [] {
        MemStreamWriter writer(1.905, {{"SQL", 1, 8000}});
        for (int i = 0; i < kRows; ++i)
            writer.row(
                {QStringLiteral("update stock set qty = qty - %1 where item = %2").arg(i % 17).arg(i)});
        return writer.bytes();
    }();
    return bytes;
}

const QByteArray& MixedStream()
{
    static const QByteArray bytes = [] {
        MemStreamWriter writer(1.905, {{"Item", 3, 4},
                                       {"Serial", 21, 8},
                                       {"Price", 6, 8},
                                       {"SoldAt", 11, 8},
                                       {"Store", 2, 2},
                                       {"Member", 5, 2}});
        const QDateTime base(QDate(2024, 6, 1), QTime(9, 0));
        for (int i = 0; i < kRows; ++i)
            writer.row({i, qint64(i) * 1000003, i * 0.25, base.addSecs(i), i % 300, i % 2 == 0});
        return writer.bytes();
    }();
    return bytes;
}

void RunLoad(benchmark::State& state, nv::TMemData& data, const QByteArray& stream)
{
    qint64 growth = 0;
    for (auto _ : state) {
        data.Close();
        data.Open();
        const qint64 before = ResidentBytes();
        QBuffer buffer;
        buffer.setData(stream);
        buffer.open(QIODevice::ReadOnly);
        data.LoadFromStream(buffer);
        // Freed rows stay with the allocator, so the first load shows the real growth.
        growth = std::max(growth, ResidentBytes() - before);
        if (data.RecordCount() != kRows)
            state.SkipWithError("not every row was loaded");
    }
    const double rows = data.RecordCount();
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["stream_MB"] = stream.size() / 1e6;
    state.counters["rss_growth_MB"] = growth / 1e6;
    state.counters["rss_per_stream_byte"] = static_cast<double>(growth) / stream.size();
    state.counters["row_bytes_per_row"] = data.memFields().storedBytes() / rows;
    state.counters["rss_per_row"] = growth / rows;
    state.counters["full_width_row"] = data.rowSize();
}

void BM_LoadStatementRows(benchmark::State& state)
{
    const QByteArray& stream = StatementStream();
    nv::TMemData data;
    data.AddField(QStringLiteral("SQL"), nv::ftString, 8000);
    data.setLoadLimits(kRows * 2, qint64(8) << 30);
    RunLoad(state, data, stream);
}

void BM_LoadMixedRows(benchmark::State& state)
{
    const QByteArray& stream = MixedStream();
    nv::TMemData data;
    data.AddField(QStringLiteral("Item"), nv::ftInteger);
    data.AddField(QStringLiteral("Serial"), nv::ftLargeint);
    data.AddField(QStringLiteral("Price"), nv::ftFloat);
    data.AddField(QStringLiteral("SoldAt"), nv::ftDateTime);
    data.AddField(QStringLiteral("Store"), nv::ftSmallint);
    data.AddField(QStringLiteral("Member"), nv::ftBoolean);
    RunLoad(state, data, stream);
}

BENCHMARK(BM_LoadStatementRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadMixedRows)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// Without a --benchmark_filter of its own, the program runs itself once per benchmark, filtered to it.
int main(int argc, char** argv)
{
    bool filtered = false;
    for (int i = 1; i < argc; ++i)
        filtered = filtered || std::string_view(argv[i]).starts_with("--benchmark_filter");
    if (filtered) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    int failed = 0;
    for (const char* name : {"BM_LoadStatementRows", "BM_LoadMixedRows"}) {
        std::vector<std::string> args(argv, argv + argc);
        args.push_back(std::string("--benchmark_filter=^") + name + "(/|$)");
        std::vector<char*> childArgv;
        for (std::string& a : args)
            childArgv.push_back(a.data());
        childArgv.push_back(nullptr);
        std::fflush(stdout);
        pid_t child = 0;
        int status = 0;
        if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, childArgv.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s did not run to its end\n", name);
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
