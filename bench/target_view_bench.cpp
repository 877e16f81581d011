// The live target view's drawing and CPU use.
// - Repaint of the canvas with 1,000 shots on AR10: the usual repaint (face and holes cached, the
//   highlighted last hole on top), a repaint after a new shot, and a full redraw (face and every
//   hole, as after a resize or a change of face). Goal for the repaint: under 8 ms.
// - CPU of the view while pirox-sim pushes 10 JSON shots a second over a datagram link, measured
//   as the process's CPU time over a few seconds; baseline in the same run: the same link and shots with the
//   device alone (no view). Goal: under 5 % of one core.
// - A long session: 50,000 shots over 500 relays (two phases each, sighting shots first), into the
//   shot book alone and into the open view (each shot followed by the event processing that
//   paints it), timed shot by shot. Goal: every new shot under 1 ms, the last ones as cheap as
//   the first.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "app/target_view.h"
#include "bench/bench_support.h"
#include "platform/event_wait.h"
#include "platform/net_endpoint.h"

namespace quorvalix {
namespace {

using bench::Now;
using bench::ProcessCpuSeconds;
using bench::WaitUntil;

// The k-th shot of a spiral over the face: every ring is hit, no two shots on one spot.
TVeltoShotInfo SpiralShot(int k) {
    TVeltoShotInfo s;
    s.Valid = true;
    const double angle = k * 2.39996, radius = (k % 40) * 0.9;
    s.X = float(radius * std::cos(angle));
    s.Y = float(radius * std::sin(angle));
    return s;
}

// n shots spread over the face like a long training session.
std::vector<TScoredShot> ManyShots(const TTargetFaceBase& face, int n) {
    std::vector<TScoredShot> shots;
    for (int k = 0; k < n; ++k) {
        TVeltoShotInfo s = SpiralShot(k);
        s.Sighting = k % 50 < 5;
        shots.push_back(ScoreShot(face, s));
    }
    return shots;
}

struct TCanvasFixture {
    TTargetCanvas canvas;
    QImage target{800, 800, QImage::Format_ARGB32_Premultiplied};
    TCanvasFixture() {
        canvas.resize(800, 800);
        canvas.SetFace(FindTargetFace("AR10"));
        canvas.SetShots(ManyShots(*FindTargetFace("AR10"), 1000));
        Paint();  // builds the caches
    }
    void Paint() {
        QPainter p(&target);
        canvas.Render(p);
    }
};

void BM_Repaint1000ShotsAR10(benchmark::State& state) {
    TCanvasFixture f;
    for (auto _ : state)
        f.Paint();
}

void BM_RepaintAfterNewShotAR10(benchmark::State& state) {
    TCanvasFixture f;
    const auto more = ManyShots(*FindTargetFace("AR10"), 1000 + int(state.max_iterations));
    size_t next = 1000;
    for (auto _ : state) {
        f.canvas.AddShot(more[next++ % more.size()]);
        f.Paint();
    }
}

void BM_FullRedraw1000ShotsAR10(benchmark::State& state) {
    TCanvasFixture f;
    for (auto _ : state) {
        f.canvas.SetFace(FindTargetFace("AR10"));  // drops both caches
        f.Paint();
    }
}

// The shots of a long session: relay after relay, each of two phases of 50 shots, the first 5 of
// each phase sighting shots, one shot in 20 a miss.
constexpr int kSessionShots = 50'000;
constexpr int kSessionRelays = 500;

std::vector<TVeltoShotInfo> SessionShots() {
    std::vector<TVeltoShotInfo> shots;
    const int perRelay = kSessionShots / kSessionRelays, perPhase = perRelay / 2;
    for (int k = 0; k < kSessionShots; ++k) {
        TVeltoShotInfo s = SpiralShot(k);
        s.Relay = 1 + k / perRelay;
        s.Phase = k % perRelay / perPhase;
        s.Sighting = k % perPhase < 5;
        s.Miss = k % 20 == 19;
        if (s.Miss) s.X = s.Y = ShotNaN();
        shots.push_back(s);
    }
    return shots;
}

// Per-shot times of one run, in microseconds.
struct TShotTimes {
    std::vector<double> us;
    double Mean(size_t from, size_t to) const {
        double sum = 0;
        for (size_t i = from; i < to; ++i)
            sum += us[i];
        return sum / double(to - from);
    }
    double Quantile(double q) const {
        std::vector<double> sorted = us;
        std::sort(sorted.begin(), sorted.end());
        return sorted[size_t(q * double(sorted.size() - 1))];
    }
    void Report(benchmark::State& state) const {
        const size_t n = us.size(), k = 1000;
        state.counters["first1000_mean_us"] = Mean(0, k);
        state.counters["last1000_mean_us"] = Mean(n - k, n);
        state.counters["p99_us"] = Quantile(0.99);
        state.counters["max_us"] = *std::max_element(us.begin(), us.end());
        state.counters["over_1ms"] = double(Over(1000).size());
    }
    // Which shots took longer than the limit.
    std::vector<size_t> Over(double limitUs) const {
        std::vector<size_t> out;
        for (size_t i = 0; i < us.size(); ++i)
            if (us[i] > limitUs) out.push_back(i);
        return out;
    }
};
TShotTimes gBookTimes, gViewTimes, gPaintTimes;

template <class AddOne>
TShotTimes TimeEachShot(const std::vector<TVeltoShotInfo>& shots, AddOne add) {
    TShotTimes t;
    t.us.reserve(shots.size());
    for (const TVeltoShotInfo& s : shots) {
        const auto start = std::chrono::steady_clock::now();
        add(s);
        t.us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return t;
}

void BM_ShotBook50000ShotsOver500Relays(benchmark::State& state) {
    const std::vector<TVeltoShotInfo> shots = SessionShots();
    for (auto _ : state) {
        TShotBook book(FindTargetFace("AR10"));
        // What the view asks of the book for each shot: the shot, its relay and phase, the totals.
        gBookTimes = TimeEachShot(shots, [&](const TVeltoShotInfo& s) {
            book.Add(s);
            benchmark::DoNotOptimize(book.RelayPhases().size());
            benchmark::DoNotOptimize(book.TotalsOf(TRelayPhase{s.Relay, s.Phase}).result10);
            benchmark::DoNotOptimize(book.TotalsOf(std::nullopt).result10);
        });
    }
    gBookTimes.Report(state);
}

void BM_View50000ShotsOver500Relays(benchmark::State& state) {
    const std::vector<TVeltoShotInfo> shots = SessionShots();
    for (auto _ : state) {
        TTargetView view;
        view.resize(1100, 700);
        view.show();
        view.SetFaceTag("AR10");
        QCoreApplication::processEvents();
        // The shot itself, then (timed apart) the repaint it brings, as when it comes from the link.
        gViewTimes.us.clear();
        gPaintTimes.us.clear();
        for (const TVeltoShotInfo& s : shots) {
            const auto start = std::chrono::steady_clock::now();
            view.AddShot(s);
            const auto added = std::chrono::steady_clock::now();
            QCoreApplication::processEvents();
            const auto painted = std::chrono::steady_clock::now();
            gViewTimes.us.push_back(std::chrono::duration<double, std::micro>(added - start).count());
            gPaintTimes.us.push_back(std::chrono::duration<double, std::micro>(painted - added).count());
        }
        if (view.Book().Shots().size() != shots.size()) state.SkipWithError("the view left shots out");
    }
    gViewTimes.Report(state);
    state.counters["repaint_mean_us"] = gPaintTimes.Mean(0, gPaintTimes.us.size());
}

// pirox-sim pushing JSON shots every 100 ms to whoever holds the datagram link.
struct TSim {
    QProcess process;
    uint16_t udp = 0;
    bool Start() {
        process.setProgram(QCoreApplication::applicationDirPath() + "/../tools/pirox-sim");
        process.setArguments({"--bind", "127.0.0.1", "--port", "0", "--tcp-port", "0", "--udp-port", "0",
                              "--fw", "17", "--shot-interval", "100", "--shot-format", "json"});
        process.start();
        if (!process.waitForStarted(5000)) return false;
        WaitUntil([&] { return process.canReadLine(); }, 5000);
        const auto line = nlohmann::json::parse(process.readLine().toStdString(), nullptr, false);
        if (line.is_discarded() || !line.contains("udp")) return false;
        udp = line["udp"].get<uint16_t>();
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { process.readAll(); });
        return true;
    }
    ~TSim() {
        process.kill();
        process.waitForFinished(3000);
    }
};

constexpr double kMeasureSeconds = 5.0;

struct TCpu {
    double cpu = 0, wall = 0;
    size_t shots = 0;
};
TCpu gView, gDeviceOnly;

// Runs the link for the measuring time, with the view attached (or not), and measures the CPU.
TCpu MeasureLink(bool withView) {
    TSim sim;
    if (!sim.Start()) {
        std::fprintf(stderr, "target_view_bench: pirox-sim did not start\n");
        std::exit(1);
    }
    TVeltoPiroxDevice device(nullptr);
    std::unique_ptr<TTargetView> view;
    size_t shots = 0;
    if (withView) {
        view = std::make_unique<TTargetView>();
        view->resize(1100, 700);
        view->show();
    }
    if (!device.ConnectToUdp(HostToNet32(0x7F000001), sim.udp)) {
        std::fprintf(stderr, "target_view_bench: no link\n");
        std::exit(1);
    }
    if (view) {
        view->Attach(device, "0A1B2C3D4E5F6071", 1);
        view->SetFaceTag("AR10");
    } else {
        device.OnShot = [&](QObject*, const TVeltoShotInfo&) { ++shots; };
    }
    WaitUntil([] { return false; }, 500);  // settle: the first shots and the window's first paint
    const double cpu0 = ProcessCpuSeconds(), wall0 = Now();
    const size_t before = view ? view->Book().Shots().size() : shots;
    WaitUntil([] { return false; }, int(kMeasureSeconds * 1000));
    TCpu r{ProcessCpuSeconds() - cpu0, Now() - wall0, (view ? view->Book().Shots().size() : shots) - before};
    if (view) view->Detach();
    device.Disconnect();
    return r;
}

void BM_ViewCpuAt10ShotsPerSecond(benchmark::State& state) {
    for (auto _ : state)
        gView = MeasureLink(true);
    state.counters["core_percent"] = 100 * gView.cpu / gView.wall;
    state.counters["shots"] = double(gView.shots);
}

void BM_DeviceOnlyCpuAt10ShotsPerSecond(benchmark::State& state) {
    for (auto _ : state)
        gDeviceOnly = MeasureLink(false);
    state.counters["core_percent"] = 100 * gDeviceOnly.cpu / gDeviceOnly.wall;
    state.counters["shots"] = double(gDeviceOnly.shots);
}

BENCHMARK(BM_Repaint1000ShotsAR10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintAfterNewShotAR10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRedraw1000ShotsAR10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShotBook50000ShotsOver500Relays)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_View50000ShotsOver500Relays)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeviceOnlyCpuAt10ShotsPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewCpuAt10ShotsPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvalix

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    using quorvalix::gDeviceOnly;
    using quorvalix::gView;
    if (gView.wall > 0 && gDeviceOnly.wall > 0)
        std::printf(
            "view at 10 shots/s: %.2f%% of one core (%zu shots in %.1f s); device alone: %.2f%%; "
            "view minus device: %.2f%%\n",
            100 * gView.cpu / gView.wall, gView.shots, gView.wall, 100 * gDeviceOnly.cpu / gDeviceOnly.wall,
            100 * (gView.cpu / gView.wall - gDeviceOnly.cpu / gDeviceOnly.wall));
    using quorvalix::gBookTimes;
    using quorvalix::gPaintTimes;
    using quorvalix::gViewTimes;
    // The repaint is one frame, not a cost of the shot: shots that come within one frame share it.
    const struct {
        const char* what;
        const quorvalix::TShotTimes& times;
        const char* goal;
    } lines[] = {{"shot book", gBookTimes, "; goal: under 1,000 us"},
                 {"open view", gViewTimes, "; goal: under 1,000 us"},
                 {"the view's repaint after it", gPaintTimes, ""}};
    for (const auto& line : lines) {
        const auto& us = line.times.us;
        if (us.empty()) continue;
        std::string over;
        const std::vector<size_t> slow = line.times.Over(1000);
        for (size_t i = 0; i < slow.size() && i < 8; ++i)
            over += (i ? ", " : " (shot ") + std::to_string(slow[i] + 1);
        if (!slow.empty()) over += slow.size() > 8 ? ", ...)" : ")";
        std::printf(
            "%s, 50,000 shots over 500 relays, per shot: %.1f us (first 1,000), %.1f us (last 1,000), "
            "99%% under %.1f us, slowest %.1f us, %zu over 1 ms%s%s\n",
            line.what, line.times.Mean(0, 1000), line.times.Mean(us.size() - 1000, us.size()),
            line.times.Quantile(0.99), *std::max_element(us.begin(), us.end()), slow.size(), over.c_str(),
            line.goal);
    }
    benchmark::Shutdown();
    return 0;
}
