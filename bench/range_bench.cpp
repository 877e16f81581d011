// The range engine against 80 independent simulated targets (two simulator processes of 40),
// each firing once a second during a relay. Prints, for the goals of range control:
// - from the target's send to the engine's shot event: p50, p99, max (goal: p99 under 50 ms),
//   and the engine's CPU per shot;
// - the same with one more lane that answers every request after 1.9 s (the others' p99);
// - a relay step to 80 lanes (goal: under 1 s), and to 80 lanes with one that never answers
//   (goal: within one request time-out);
// - the whole process's memory with 80 lanes of 600 shots each (goal: under 100 MB).
// Figures, not assertions: run it by hand or from scripts/bench.sh.

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/bench_support.h"
#include "platform/win_time.h"
#include "range/range_engine.h"

using namespace quorvalix;
using namespace quorvalix::range;
using nlohmann::json;

namespace {

// Starts one simulator process of count targets from the lane given, with serials of their own
// (every simulator process generates the same ones).
std::vector<TDiscoveredTarget> StartSim(QProcess& process, int count, const QStringList& extra, int lane) {
    QStringList args{"--lane", QString::number(lane), "--count", QString::number(count)};
    for (int i = 0; i < count; ++i)
        args << "--serial" << QStringLiteral("5A5A5A5A5A5A%1").arg(lane + i, 4, 16, QChar('0')).toUpper();
    return bench::StartSimTargets(process, args + extra);
}

int64_t TicksNow() {
    const platform::FILETIME ft = platform::LocalFileTimeNow();
    return int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

struct TRun {
    std::unique_ptr<TRangeEngine> engine;
    std::vector<double> latencyMs;
    std::set<int> measured;  // lanes whose latency counts
};

std::unique_ptr<TRangeEngine> MakeEngine(const QString& path) {
    QString error;
    auto store = TResultsStore::Open(ResultsPlace(path), error);
    if (!store) {
        std::fprintf(stderr, "range_bench: %s\n", qPrintable(error));
        std::exit(1);
    }
    TRangeSettings settings;
    // The slow lane's connect reads take 1.9 s each.
    settings.link.connectTimeout = std::chrono::seconds(30);
    return std::make_unique<TRangeEngine>(std::move(store), settings);
}

double StepSeconds(TRangeEngine& engine, TRangeStep step, bool* allOk = nullptr) {
    bool done = false;
    bool ok = false;
    const double start = bench::Now();
    engine.RunStep(step, {}, [&](const TStepOutcome& o) {
        done = true;
        ok = o.AllOk();
    });
    bench::WaitUntil([&] { return done; }, 60000);
    if (allOk) *allOk = ok;
    return bench::Now() - start;
}

bool AllLive(const TRangeEngine& engine) {
    return std::all_of(engine.Lanes().begin(), engine.Lanes().end(),
                       [](const auto& l) { return l.second.link == TLinkState::Live; });
}

// Runs a relay for the given seconds and collects the latency of the lanes measured.
void FireFor(TRun& run, double seconds) {
    run.engine->OnChange = [&run](const TRangeChange& c) {
        if (c.kind != TRangeChange::TKind::Shot || !run.measured.count(c.lane)) return;
        const auto ft = platform::SystemTimeToFileTime(c.shot->shot.Time);
        if (!ft) return;
        const int64_t sent = int64_t((uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime);
        run.latencyMs.push_back(double(TicksNow() - sent) / 10000.0);
    };
    bench::WaitUntil([] { return false; }, int(seconds * 1000));
    run.engine->OnChange = {};
}

void PrintLatency(const char* what, const std::vector<double>& ms) {
    std::printf("%-52s p50 %6.1f ms  p99 %6.1f ms  max %6.1f ms  (%zu shots)\n", what,
                bench::Percentile(ms, 0.5), bench::Percentile(ms, 0.99),
                ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    QTemporaryDir dir;

    // ---- 80 lanes, once a second each
    QProcess simA, simB;
    const QStringList firing{"--fw", "17", "--shoot-every", "1000", "--seed", "1"};
    std::vector<TDiscoveredTarget> targets = StartSim(simA, 40, firing, 1);
    const auto more = StartSim(simB, 40, firing, 41);
    targets.insert(targets.end(), more.begin(), more.end());
    if (targets.size() != 80) {
        std::fprintf(stderr, "range_bench: %zu targets announced, 80 expected\n", targets.size());
        return 1;
    }
    TRun run;
    run.engine = MakeEngine(dir.filePath("range.sqlite"));
    for (const TDiscoveredTarget& t : targets) {
        run.engine->AddTarget(t);
        run.measured.insert(t.Lane);
    }
    bench::WaitUntil([&] { return AllLive(*run.engine); }, 30000);
    StepSeconds(*run.engine, TRangeStep::Prepare);
    bool ok = false;
    const double sighting = StepSeconds(*run.engine, TRangeStep::Sighting, &ok);
    std::printf("relay step (sighting) to 80 lanes: %.3f s%s  (goal < 1 s)\n", sighting,
                ok ? "" : " (some failed)");
    StepSeconds(*run.engine, TRangeStep::Match);
    const double cpu0 = bench::ProcessCpuSeconds();
    FireFor(run, seconds);
    const double cpu = bench::ProcessCpuSeconds() - cpu0;
    PrintLatency("80 lanes, 1 shot/s each: target's send to shot event", run.latencyMs);
    std::printf("engine CPU per shot: %.3f ms  (%.1f %% of one core)\n",
                run.latencyMs.empty() ? 0 : cpu * 1000 / double(run.latencyMs.size()), cpu * 100 / seconds);

    // ---- One more lane whose every answer takes 1.9 s
    QProcess slow;
    const auto slowTargets =
        StartSim(slow, 1, {"--fw", "17", "--shoot-every", "1000", "--delay", "1900"}, 81);
    if (!slowTargets.empty()) run.engine->AddTarget(slowTargets.front());
    bench::WaitUntil([&] { return AllLive(*run.engine); }, 40000);
    run.latencyMs.clear();
    run.engine->RunStep(TRangeStep::NextPhase);  // keeps the slow lane's link busy meanwhile
    FireFor(run, seconds / 2);
    PrintLatency("the same, with one lane answering after 1.9 s (others)", run.latencyMs);

    // ---- A step with a lane that never answers
    QProcess dead;
    const auto deadTargets =
        StartSim(dead, 1, {"--fw", "17", "--drop", "--fault-code", "0x83", "--fault-index", "7"}, 82);
    if (!deadTargets.empty()) run.engine->AddTarget(deadTargets.front());
    bench::WaitUntil([&] { return AllLive(*run.engine); }, 30000);
    const double withDead = StepSeconds(*run.engine, TRangeStep::Match, &ok);
    std::printf(
        "step to %zu lanes, one never answering: %.3f s%s  (goal within one request time-out, %.1f s)\n",
        run.engine->Lanes().size(), withDead, ok ? "" : " (that lane failed)",
        TLaneLinkSettings{}.requestTimeout / 1000.0);
    run.engine.reset();
    for (QProcess* p : {&simA, &simB, &slow, &dead}) {
        p->kill();
        p->waitForFinished(3000);
    }

    // ---- Memory: 80 lanes of 600 shots each
    QProcess fastA, fastB;
    const QStringList fast{"--fw", "17", "--shoot-every", "40", "--seed", "2"};
    targets = StartSim(fastA, 40, fast, 1);
    const auto fastMore = StartSim(fastB, 40, fast, 41);
    targets.insert(targets.end(), fastMore.begin(), fastMore.end());
    auto engine = MakeEngine(dir.filePath("memory.sqlite"));
    for (const TDiscoveredTarget& t : targets)
        engine->AddTarget(t);
    bench::WaitUntil([&] { return AllLive(*engine); }, 30000);
    StepSeconds(*engine, TRangeStep::Prepare);
    StepSeconds(*engine, TRangeStep::Sighting);
    StepSeconds(*engine, TRangeStep::Match);
    const auto shotsOnEveryLane = [&](size_t n) {
        return std::all_of(engine->Lanes().begin(), engine->Lanes().end(),
                           [n](const auto& l) { return l.second.book.Shots().size() >= n; });
    };
    bench::WaitUntil([&] { return shotsOnEveryLane(600); }, 120000);
    StepSeconds(*engine, TRangeStep::Stop);
    size_t shots = 0;
    for (const auto& [n, lane] : engine->Lanes())
        shots += lane.book.Shots().size();
    const auto stats = platform::CurrentProcessStats();
    std::printf("memory with 80 lanes, %zu shots: %.1f MB resident  (goal < 100 MB)\n", shots,
                stats ? double(stats->residentKb) / 1024.0 : 0.0);
    engine.reset();
    for (QProcess* p : {&fastA, &fastB}) {
        p->kill();
        p->waitForFinished(3000);
    }
    return 0;
}
