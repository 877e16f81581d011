// The range window with 40 simulated lanes, each firing once a second during a relay, on a
// 1920x1080 board (offscreen unless a display is given). Prints, for the window's goals:
// - the window thread's CPU share while the shots land (goal: under 15 % of one core);
// - a tile's repaint after a shot, painted alone (goal: under 2 ms);
// - from the engine's shot event to the lane's tile painted: p50, p99, max (goal: p99 under
//   30 ms), and from the link's receipt of the shot to the tile painted.
// Figures, not assertions: run it by hand or from scripts/bench.sh.
// Usage: bench_range_window_bench [SECONDS]   (default 20)

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/range_window.h"
#include "bench/bench_support.h"

using namespace quorvalix;
using namespace quorvalix::range;
using nlohmann::json;

namespace {

constexpr int kLanes = 40;

int64_t SteadyNs() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

void PrintFigures(const char* what, const std::vector<double>& ms, const char* goal) {
    std::printf("%-50s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  (%zu)  %s\n", what,
                bench::Percentile(ms, 0.5), bench::Percentile(ms, 0.99),
                ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()), ms.size(), goal);
}

void Step(TRangeWindow& window, TRangeStep step) {
    window.RunStep(step);
    bench::WaitUntil([&] { return !window.StepRunning(); }, 30000);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    QTemporaryDir dir;

    QProcess sim;
    const auto targets = bench::StartSimTargets(
        sim, {"--count", QString::number(kLanes), "--fw", "17", "--shoot-every", "1000", "--seed", "3"});
    if (int(targets.size()) != kLanes) {
        std::fprintf(stderr, "range_window_bench: %zu targets announced, %d expected\n", targets.size(),
                     kLanes);
        return 1;
    }
    TRangeWindowOptions options;
    options.resultsFile = dir.filePath("range.sqlite");
    TRangeWindow window(options);
    window.Confirm = [](const QString&) { return true; };
    window.resize(1920, 1080);
    window.show();
    for (const TDiscoveredTarget& t : targets)
        window.TargetFound(t);
    TRangeEngine& engine = *window.Engine();
    bench::WaitUntil(
        [&] {
            return std::all_of(engine.Lanes().begin(), engine.Lanes().end(),
                               [](const auto& l) { return l.second.link == TLinkState::Live; });
        },
        30000);
    std::vector<TStartEntry> entries;
    for (const TDiscoveredTarget& t : targets)
        entries.push_back({t.Lane, std::to_string(100 + t.Lane), "Shooter " + std::to_string(t.Lane), "Club",
                           t.Lane % 2 ? "AR60" : "AP60"});
    window.StartList->SetEntries(entries);
    if (!window.StartList->Apply()) {
        std::fprintf(stderr, "range_window_bench: start list refused: %s\n",
                     qPrintable(window.StartList->Errors().join("; ")));
        return 1;
    }
    Step(window, TRangeStep::Prepare);
    Step(window, TRangeStep::Sighting);
    Step(window, TRangeStep::Match);

    // Shot event -> tile painted: the engine's event is seen first (as the window sees it), the
    // tile reports each paint.
    std::map<int, std::vector<std::pair<int64_t, int64_t>>> waiting;  // lane -> (event, received)
    std::vector<double> eventToPaint, receiptToPaint;
    auto windowHandler = engine.OnChange;
    engine.OnChange = [&](const TRangeChange& c) {
        if (c.kind == TRangeChange::TKind::Shot) waiting[c.lane].push_back({SteadyNs(), c.receivedNs});
        windowHandler(c);
    };
    for (const auto& [lane, tile] : window.Board->Tiles())
        tile->OnPainted = [&](TLaneTile& t) {
            auto it = waiting.find(t.Lane());
            if (it == waiting.end()) return;
            const int64_t now = SteadyNs();
            for (const auto& [event, received] : it->second) {
                eventToPaint.push_back(double(now - event) / 1e6);
                receiptToPaint.push_back(double(now - received) / 1e6);
            }
            waiting.erase(it);
        };

    const double cpu0 = bench::ThreadCpuSeconds();
    const double wall0 = bench::Now();
    bench::WaitUntil([] { return false; }, int(seconds * 1000));
    const double cpu = bench::ThreadCpuSeconds() - cpu0;
    const double wall = bench::Now() - wall0;
    engine.OnChange = windowHandler;
    for (const auto& [lane, tile] : window.Board->Tiles())
        tile->OnPainted = {};

    std::printf("range window, %d lanes firing once a second each, %.0f s, board %dx%d\n", kLanes, wall,
                window.Board->width(), window.Board->height());
    std::printf("%-50s %6.2f %% of one core  (goal < 15 %%)\n", "window thread CPU", cpu * 100 / wall);
    PrintFigures("engine shot event -> tile painted", eventToPaint, "(goal p99 < 30 ms)");
    PrintFigures("link received the shot -> tile painted", receiptToPaint, "");

    // A tile's repaint on its own, as after a shot: the face from its cache, the holes, texts.
    std::vector<double> paintMs;
    for (int round = 0; round < 20; ++round)
        for (const auto& [lane, tile] : window.Board->Tiles()) {
            const int64_t start = SteadyNs();
            tile->repaint();
            paintMs.push_back(double(SteadyNs() - start) / 1e6);
        }
    const TLaneTile* first = window.Board->Tiles().begin()->second;
    std::printf("tile %dx%d, %zu holes shown on the first\n", first->width(), first->height(),
                first->HolesShown());
    PrintFigures("tile repaint", paintMs, "(goal < 2 ms)");
    Step(window, TRangeStep::Stop);
    sim.closeWriteChannel();  // the simulator ends at the end of its input
    sim.waitForFinished(5000);
    return 0;
}
