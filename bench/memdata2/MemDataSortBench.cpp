// Sorting and searching a dataset of a million rows: a sort by an integer field and by a text
// field (each from a shuffled order), a search by an indexed key and by a key that must be
// scanned; and, for scale, std::sort of the same keys held in a vector.
#include "memdata/TMemData.h"
#include "memdata/TMemIndex.h"
#include "memdata/TextCollator.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

using namespace nv;

constexpr int kRows = 1'000'000;

// One million rows, matching the kRows of the other dataset benchmark; every key search below
// draws from 0 to kRows-1.
struct Fixture
{
    TMemData data;
    std::vector<qint32> numbers;
    std::vector<QString> texts;

    // Rows are added one by one with Append, SetValue and Post. N and S values are also copied
    // into numbers and texts, so the std::sort baselines sort exactly the keys the dataset sorts.
    Fixture()
    {
        data.AddField("N", ftInteger);
        data.AddField("S", ftString, 16);
        data.AddField("K", ftInteger);
        data.AddField("U", ftInteger);
        data.AddField("R", ftInteger); // a random order to start each sort from
        // Only K gets an index. U holds the same values as K, so the two Locate benchmarks look up
        // the same keys with and without an index.
        data.Indexes().Add()->SetFieldName("K");
        data.Open();
        // A fixed seed makes every run build the same rows, so results can be compared between
        // runs.
        std::mt19937 random(42);
        TField* n = data.FieldByName("N");
        TField* s = data.FieldByName("S");
        TField* k = data.FieldByName("K");
        TField* u = data.FieldByName("U");
        TField* r = data.FieldByName("R");
        for (int i = 0; i < kRows; ++i) {
            // For example, 35 in base 36 is "z". Odd rows are upper-cased, so the text keys mix
            // both cases.
            const qint32 number = qint32(random() % 1'000'000'000);
            QString text = QString::number(random() % 100'000'000, 36);
            if (i % 2)
                text = text.toUpper();
            data.Append();
            n->SetValue(number);
            s->SetValue(text);
            k->SetValue(i);
            u->SetValue(i);
            r->SetValue(qint32(random()));
            data.Post();
            numbers.push_back(number);
            texts.push_back(text);
        }
    }
};

// This function-local static is built on first use and shared by all benchmarks, so the costly
// fill runs once per process.
Fixture& Data()
{
    static Fixture fixture;
    return fixture;
}

void SortBy(benchmark::State& state, const char* field)
{
    Fixture& f = Data();
    for (auto _ : state) {
        // Sorting by R with timing paused puts the rows back in a random order. Without it, each
        // timed sort after the first would start from rows already sorted by the same field.
        state.PauseTiming();
        f.data.SetSortedField("R");
        state.ResumeTiming();
        f.data.SetSortedField(field);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_DataSetSortInteger(benchmark::State& state)
{
    SortBy(state, "N");
}
void BM_DataSetSortText(benchmark::State& state)
{
    SortBy(state, "S");
}

void BM_StdSortIntegers(benchmark::State& state)
{
    const std::vector<qint32>& keys = Data().numbers;
    for (auto _ : state) {
        state.PauseTiming();
        // The copy is made untimed so that each std::sort starts from the unsorted keys rather
        // than from the previous iteration's result.
        std::vector<qint32> copy = keys;
        state.ResumeTiming();
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_StdSortTextsByLocale(benchmark::State& state)
{
    const std::vector<QString>& keys = Data().texts;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<QString> copy = keys;
        state.ResumeTiming();
        std::sort(copy.begin(), copy.end(),
                  [](const QString& a, const QString& b) { return TextCollator::Compare(a, b, false) < 0; });
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void LocateBy(benchmark::State& state, const char* field)
{
    Fixture& f = Data();
    std::mt19937 random(7);
    f.data.Locate(field, 0, 0); // builds the index item once
    for (auto _ : state) {
        // K and U both hold the row number 0 to kRows-1, so every drawn key exists, and a miss
        // means Locate failed.
        const int key = int(random() % kRows);
        if (!f.data.Locate(field, key, 0))
            state.SkipWithError("key not found");
    }
}

void BM_LocateIndexedKey(benchmark::State& state)
{
    LocateBy(state, "K");
}
void BM_LocateScannedKey(benchmark::State& state)
{
    LocateBy(state, "U");
}

BENCHMARK(BM_StdSortIntegers)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DataSetSortInteger)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StdSortTextsByLocale)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DataSetSortText)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LocateIndexedKey)->Unit(benchmark::kMicrosecond);
// The scanned search is far slower, so it gets a fixed 20 iterations, while the indexed one runs
// as many as the library chooses.
BENCHMARK(BM_LocateScannedKey)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    // The application object exists before any Qt code in the benchmarks runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
