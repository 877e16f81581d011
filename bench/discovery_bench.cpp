// Discovery with many targets: the cost of one answer on the window's thread, the cost of a
// repaint with few and with many rows, the window's CPU use and event-loop latency while
// discovery runs against 500 simulated targets (pirox-sim on loopback, next to this program), and
// the memory that 10,000 forged answers, each with a serial number of its own, cost the window.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "devices/access_keys.h"
#include "net/velto_net_sockets.h"
#include "platform/process_stats.h"

using namespace quorvalix;

namespace {

std::vector<std::string> Answers(int count) {
    std::vector<std::string> answers;
    for (int i = 0; i < count; ++i) {
        char serial[17];
        std::snprintf(serial, sizeof serial, "50%02X%02X%02X52585301", 1 + i / 254 / 254 % 254,
                      1 + i / 254 % 254, 1 + i % 254);
        answers.push_back(nlohmann::json{
            {"VID", 4644},
            {"PID", 61440},
            {"Serial", serial},
            {"Ip", "127.0.0.1"},
            {"TcpPort", 5000},
            {"UdpPort", 5001},
            {"HW", 1},
            {"FW", 2},
            {"Lane", i + 1},
            {"Busy", 0}}.dump());
    }
    return answers;
}

TForm1Options Offline() {
    TForm1Options o;
    o.startDiscovery = false;
    return o;
}

// One answer of a known target with `state.range(0)` targets listed: parse, look up, update.
void BM_AnswerKnownTarget(benchmark::State& state) {
    TForm1 form(Offline());
    const auto answers = Answers(int(state.range(0)));
    for (const auto& a : answers)
        form.FinderFoundEx(form.Finder(), a);
    size_t i = 0;
    for (auto _ : state) {
        form.FinderFoundEx(form.Finder(), answers[i]);
        i = (i + 1) % answers.size();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AnswerKnownTarget)->Arg(5)->Arg(500);

// The finder's answer handler plus the window's: what the owning thread does per datagram.
void BM_FinderHandlerToWindow(benchmark::State& state) {
    TForm1 form(Offline());
    form.Finder().SetScope({0x7FFFFFFF});
    form.Finder().Port = 9;
    form.Finder().Start(false);  // running, so answers are reported; first tick in 1-2 s
    const auto answers = Answers(500);
    for (const auto& a : answers)
        form.FinderFoundEx(form.Finder(), a);
    const TNetEndpoint from = TNetEndpoint::Make(0x7F000001, 5002);
    size_t i = 0;
    for (auto _ : state) {
        const std::string& a = answers[i];
        form.Finder().HandleAnswer(reinterpret_cast<const uint8_t*>(a.data()), int32_t(a.size()), from);
        i = (i + 1) % answers.size();
    }
}
BENCHMARK(BM_FinderHandlerToWindow);

// A full repaint of the list with N rows listed: only the visible rows are drawn.
void BM_RepaintList(benchmark::State& state) {
    TForm1 form(Offline());
    for (const auto& a : Answers(int(state.range(0))))
        form.FinderFoundEx(form.Finder(), a);
    form.show();
    QApplication::processEvents();
    for (auto _ : state) {
        form.tmrTimeoutTimer();  // liveness check of every entry, then a repaint
        form.ListBox1->viewport()->repaint();
    }
}
BENCHMARK(BM_RepaintList)->Arg(5)->Arg(500);

struct IdleFigures {
    double seconds, threadCpu, processCpu;
    long long worstGapMs;
};

// Runs the event loop for a while; CPU of the window thread and of the process, and the longest
// gap between the ticks of a 10 ms timer (how long the window could not react).
IdleFigures MeasureIdle(int ms) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer probeTimer;
    probeTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probeTimer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    const double processBefore = platform::ProcessCpuSeconds(), threadBefore = platform::ThreadCpuSeconds();
    probeTimer.start(10);
    QEventLoop loop;  // waiting in an event loop, never by spinning processEvents
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    probeTimer.stop();
    const double seconds = double(clock.elapsed()) / 1000.0;
    return {seconds, (platform::ThreadCpuSeconds() - threadBefore) / seconds,
            (platform::ProcessCpuSeconds() - processBefore) / seconds, static_cast<long long>(worst)};
}

void Print(const char* what, const IdleFigures& f) {
    std::printf(
        "%s: window thread CPU %.2f%%, whole process CPU %.2f%%, longest event-loop gap %lld ms (%.1f s)\n",
        what, 100.0 * f.threadCpu, 100.0 * f.processCpu, f.worstGapMs, f.seconds);
}

// The window with discovery running against 500 simulated targets, against the same window
// without discovery as the baseline.
void IdleWindowWithDiscovery() {
    const QString sim = QCoreApplication::applicationDirPath() + "/../tools/pirox-sim";
    if (!QFileInfo::exists(sim)) {
        std::printf("idle window: skipped (pirox-sim not built)\n");
        return;
    }
    {
        TForm1 baseline(Offline());
        baseline.show();
        Print("idle window, no discovery (baseline, includes the 10 ms probe timer)", MeasureIdle(6000));
    }
    TMyUDPSocket probe("Probe");
    if (probe.Bind(0) != 0) return;
    const uint16_t port = probe.LocalPort();
    probe.Close();
    QProcess process;
    // Bound to the loopback broadcast address: nothing beyond this machine hears or gets answers.
    process.start(sim, {"--bind", "127.0.0.1", "--discovery-bind", "127.255.255.255", "--port",
                        QString::number(port), "--count", "500", "--spread", "400", "--log", "/dev/null"});
    if (!process.waitForStarted(5000)) return;

    TForm1Options options;
    options.scope = {0x7FFFFFFF};
    options.discoveryPort = port;
    TForm1 form(options);
    form.show();
    QElapsedTimer clock;
    clock.start();
    {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (form.Devices().size() >= 500 || clock.elapsed() > 15000) loop.quit();
        });
        poll.start(100);
        loop.exec();
    }
    std::printf("discovery: %zu of 500 targets listed after %.1f s\n", form.Devices().size(),
                double(clock.elapsed()) / 1000.0);
    Print("idle window, discovery running, 500 targets answering every 1-2 s", MeasureIdle(6000));
    form.close();
    process.kill();
    process.waitForFinished(5000);
}

// Every forged answer with a new serial number adds a row that stays (rows are never removed) and
// the device object behind it. The window reads the user's key file as a range's window does.
void ForgedAnswersMemory() {
    constexpr int kForged = 10000;
    constexpr double kGoalMb = 60;
    QTemporaryDir keysDir;
    const QString keys = keysDir.filePath("access-keys.json");
    QFile::copy(QStringLiteral(QUORVALIX_SOURCE_DIR "/tests/data/pirox-access-keys.json"), keys);
    QFile::setPermissions(keys, QFile::ReadOwner | QFile::WriteOwner);
    qputenv(kAccessKeysEnvironment, keys.toLocal8Bit());
    const std::vector<std::string> answers = Answers(kForged);  // the forger's, not the window's
    TForm1 form(Offline());
    form.show();
    QApplication::processEvents();
    const auto before = platform::CurrentProcessStats();
    for (const auto& a : answers)
        form.FinderFoundEx(form.Finder(), a);
    QApplication::processEvents();
    const auto after = platform::CurrentProcessStats();
    if (!before || !after) {
        std::printf("forged answers: skipped (no memory figures here)\n");
        return;
    }
    const double mb = double(after->residentKb - before->residentKb) / 1024.0;
    std::printf(
        "forged answers: %zu of %d distinct serial numbers listed; window memory +%.1f MB, %.1f KB per "
        "serial (goal: under %.0f MB) %s\n",
        form.Devices().size(), kForged, mb, mb * 1024.0 / kForged, kGoalMb, mb < kGoalMb ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ForgedAnswersMemory();
    IdleWindowWithDiscovery();
    return 0;
}
