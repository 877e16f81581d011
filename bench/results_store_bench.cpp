// The range results store at the size of a full match: 80 lanes with 600 shots each. Measures
// what the engine's owner thread pays per shot (a new shot, a shot read again from a log), the
// log that replaces one lane's relay, and the exports' read and ranking of the whole match; the
// CSV and the PDF of that match. Goal: a shot written in well under a millisecond.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "range/results_export.h"
#include "range/results_store.h"

namespace {

using namespace quorvalix::range;

constexpr int kLanes = 80;
constexpr int kShotsPerLane = 600;

TStoredShot Shot(int lane, int index, int relay = 1) {
    return {.lane = lane,
            .serial = "0A1B2C3D4E5F" + std::to_string(1000 + lane),
            .relay = relay,
            .phase = 2,
            .index = index,
            .x = 0.1f * float(index % 23),
            .y = -0.1f * float(index % 17),
            .time = 133'500'000'000'000'000 + int64_t(index) * 10'000'000,
            .scoreText = "10.4",
            .score10 = 104,
            .innerTen = index % 3 == 0};
}

std::vector<TStartEntry> Entries() {
    std::vector<TStartEntry> entries;
    for (int lane = 1; lane <= kLanes; ++lane)
        entries.push_back({.lane = lane,
                           .bib = std::to_string(lane),
                           .name = "Стрелок " + std::to_string(lane),
                           .club = "Динамо",
                           .event = lane % 2 ? "AR60" : "AP60"});
    return entries;
}

// A store in a folder of its own with one match; filled with the full match when asked.
struct TBenchStore {
    explicit TBenchStore(bool full) {
        QString error;
        store = TResultsStore::Open({dir.filePath("range.sqlite")}, error);
        if (!store) {
            std::fprintf(stderr, "%s\n", error.toStdString().c_str());
            std::abort();
        }
        match = store->CreateMatch("Bench", Entries()).value();
        for (int lane = 1; full && lane <= kLanes; ++lane)
            store->ReplaceLaneShots(match, lane, 1, Shots(lane));
    }
    static std::vector<TStoredShot> Shots(int lane) {
        std::vector<TStoredShot> shots;
        for (int i = 0; i < kShotsPerLane; ++i)
            shots.push_back(Shot(lane, i));
        return shots;
    }
    QTemporaryDir dir;
    std::unique_ptr<TResultsStore> store;
    int64_t match = 0;
};

// One shot as it arrives, on a store that grows to a full match and beyond.
void BM_AddShot(benchmark::State& state) {
    TBenchStore b(false);
    int n = 0;
    for (auto _ : state) {
        const TAddResult r = b.store->AddShot(b.match, Shot(1 + n % kLanes, n / kLanes));
        if (r != TAddResult::Added) state.SkipWithError("not added");
        ++n;
    }
    state.counters["shots"] = n;
}
BENCHMARK(BM_AddShot)->Unit(benchmark::kMicrosecond);

// The same shot read again from the target's log, in a full match.
void BM_AddKnownShot(benchmark::State& state) {
    TBenchStore b(true);
    int n = 0;
    for (auto _ : state) {
        if (b.store->AddShot(b.match, Shot(1 + n % kLanes, n % kShotsPerLane)) != TAddResult::Known)
            state.SkipWithError("not known");
        ++n;
    }
}
BENCHMARK(BM_AddKnownShot)->Unit(benchmark::kMicrosecond);

// A lane's relay replaced by its log of 600 shots, in a full match.
void BM_ReplaceLaneShots(benchmark::State& state) {
    TBenchStore b(true);
    const std::vector<TStoredShot> log = TBenchStore::Shots(7);
    for (auto _ : state)
        if (!b.store->ReplaceLaneShots(b.match, 7, 1, log)) state.SkipWithError("not replaced");
}
BENCHMARK(BM_ReplaceLaneShots)->Unit(benchmark::kMillisecond);

// Everything an export reads: entries, 48,000 shots, the ranking; then the CSV.
void BM_LoadAndCsv(benchmark::State& state) {
    TBenchStore b(true);
    for (auto _ : state) {
        QString error;
        const auto results = LoadMatchResults(*b.store, b.match, error);
        QBuffer csv;
        csv.open(QIODevice::WriteOnly);
        if (!results || !WriteResultsCsv(*results, csv, error)) state.SkipWithError("no results");
        benchmark::DoNotOptimize(csv.data().size());
    }
}
BENCHMARK(BM_LoadAndCsv)->Unit(benchmark::kMillisecond);

// The PDF of the full match: 80 tables rows and 80 faces with 600 holes each.
void BM_Pdf(benchmark::State& state) {
    TBenchStore b(true);
    QString error;
    const auto results = LoadMatchResults(*b.store, b.match, error);
    for (auto _ : state)
        if (!results || !SaveResultsPdf(*results, b.dir.filePath("results.pdf"), error))
            state.SkipWithError("no PDF");
    state.counters["bytes"] = double(QFileInfo(b.dir.filePath("results.pdf")).size());
}
BENCHMARK(BM_Pdf)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts for the PDF
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
