// CPU use of the window while a firmware update runs against pirox-sim on loopback, measured with
// the process's CPU time around each update. Baseline in the same run: the same update driven straight
// through the device object, without the window (same requests, same one-second pause at the end). Prints the
// window's CPU seconds per update, the share of one core it used while the update ran, and the ratio of the
// window's CPU time to the baseline's. Then a fleet update of 16 simulated targets from the fleet view, 16 at
// once: the share of one core used by the window's own thread (drawing, events, the list) and by the whole
// process (with the engine's worker threads).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/main_form.h"
#include "bench/bench_support.h"
#include "devices/access_keys.h"
#include "platform/event_wait.h"

namespace quorvalix {
namespace {

using bench::Now;
using bench::ProcessCpuSeconds;
using bench::ThreadCpuSeconds;
using bench::WaitUntil;

// pirox-sim started next to this program's build tree, with the sample firmware key.
struct TSim {
    // Owned simulator process, killed and reaped by the destructor.
    QProcess process;
    // Ports the simulator chose, read from its first output line; zero until Start succeeds.
    uint16_t udp = 0, tcp = 0;
    // Default serial; the fleet benchmark sets a distinct one on each simulator before Start.
    QString serial = "0A1B2C3D4E5F6071";
    // Appended after the fixed arguments; the fleet benchmark passes the key file here.
    QStringList extra;

    // Starts the simulator on port 0 so it picks free ports, then reads its first stdout line as
    // JSON. Returns false if the process is not running within 5 s, or if that line is not JSON or
    // has no "tcp" key.
    bool Start() {
        // The build tree is the parent of this program's folder; both the simulator and the sample
        // firmware key are found beneath it.
        const QString build = QCoreApplication::applicationDirPath() + "/..";
        process.setProgram(build + "/tools/pirox-sim");
        process.setArguments(QStringList{"--bind", "127.0.0.1", "--port", "0", "--tcp-port", "0",
                                         "--udp-port", "0", "--fw", "6", "--serial", serial, "--firmware-key",
                                         build + "/firmware/carried/firmware-test-key.json"} +
                             extra);
        process.start();
        if (!process.waitForStarted(5000)) return false;
        // If no line arrives in 5 s, readLine yields an empty string, the parse is discarded and
        // Start returns false.
        WaitUntil([&] { return process.canReadLine(); }, 5000);
        const auto line = nlohmann::json::parse(process.readLine().toStdString(), nullptr, false);
        if (line.is_discarded() || !line.contains("tcp")) return false;
        udp = line["udp"].get<uint16_t>();
        tcp = line["tcp"].get<uint16_t>();
        // The request log is not needed here: stop reading it (the pipe is drained below).
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { process.readAll(); });
        return true;
    }
    ~TSim() {
        process.kill();
        process.waitForFinished(3000);
    }
};

// The single shared simulator is started on the first call only. If that start failed, every call
// exits the whole program with status 1.
TSim& Sim() {
    static TSim sim;
    static const bool started = sim.Start();
    if (!started) {
        std::fprintf(stderr, "window_bench: pirox-sim did not start\n");
        std::exit(1);
    }
    return sim;
}

// Sums over all iterations of one benchmark; Report and main divide them by the update count.
struct TTotals {
    double cpu = 0, wall = 0;
    int updates = 0;
};
// Read by main after all benchmarks have run, to compare the window with the bare device.
TTotals gWindow, gDevice;

// The core share is CPU over wall time, for example 0.3 s CPU over 1.5 s wall gives 0.2 of one
// core.
void Report(benchmark::State& state, const TTotals& t) {
    state.counters["cpu_s_per_update"] = t.cpu / t.updates;
    state.counters["wall_s_per_update"] = t.wall / t.updates;
    state.counters["core_share"] = t.cpu / t.wall;
}

// Builds the window without discovery and injects one finder answer that describes the shared
// simulator. It then selects that row and, on each iteration, connects without timing and measures
// btnUpdateClick with the process CPU clock. The totals are taken as soon as the click handler
// returns.
void BM_WindowUpdate(benchmark::State& state) {
    TSim& sim = Sim();
    TForm1Options options;
    options.startDiscovery = false;
    TForm1 form(options);
    // Failure text goes to stderr, so a failed update shows up in the benchmark's output.
    form.ShowError = [](const QString& text) {
        std::fprintf(stderr, "update failed: %s\n", qPrintable(text));
    };
    form.show();
    const nlohmann::json answer = {{"VID", 4644},
                                   {"PID", 61440},
                                   {"Serial", "0A1B2C3D4E5F6071"},
                                   {"Ip", "127.0.0.1"},
                                   {"TcpPort", sim.tcp},
                                   {"UdpPort", sim.udp},
                                   {"HW", 1},
                                   {"FW", 6}};
    // Fed straight into the finder callback, so the device appears in the list with the
    // simulator's ports and serial.
    form.FinderFoundEx(form.Finder(), answer.dump());
    form.ListBox1->setCurrentIndex(form.Model->index(0));
    // The device behind the first row; the connect wait below polls it.
    TVeltoPiroxDevice& device = *form.Devices()[0]->Device;
    for (auto _ : state) {
        state.PauseTiming();
        form.btnConnect->click();
        if (!WaitUntil([&] { return device.Connected(); }, 5000)) state.SkipWithError("no stream link");
        state.ResumeTiming();
        // CPU and wall are sampled around the update call only, so connecting never counts toward
        // either total.
        const double cpu0 = ProcessCpuSeconds(), wall0 = Now();
        form.btnUpdateClick();
        gWindow.cpu += ProcessCpuSeconds() - cpu0;
        gWindow.wall += Now() - wall0;
        ++gWindow.updates;
    }
    Report(state, gWindow);
}

// Baseline. The firmware image is loaded and encrypted once, outside the loop. Each iteration then
// connects to the simulator over TCP, sends BeginOta, the image in 512-byte writes and EndOta,
// pumps events for a second and disconnects. All of that except the connect is measured.
void BM_DeviceOnlyUpdate(benchmark::State& state) {
    TSim& sim = Sim();
    TVeltoAT32Firmware firmware;
    firmware.LoadFromResourceJson();
    std::ostringstream stream;
    firmware.SaveCryptedToStream(stream);
    const std::string image = std::move(stream).str();
    const auto device = CreateDevice<TVeltoPiroxDevice>(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        device->ConnectToTcp(HostToNet32(0x7F000001), sim.tcp);
        if (!WaitUntil([&] { return device->Connected(); }, 5000)) state.SkipWithError("no stream link");
        state.ResumeTiming();
        const double cpu0 = ProcessCpuSeconds(), wall0 = Now();
        bool ok = device->BeginOta() == 0;
        // Writes go out at offsets 0, 512, 1024 and so on; the first negative result stops the
        // loop.
        for (size_t at = 0; ok && at < image.size(); at += 512)
            ok =
                device->WriteOta(uint32_t(at), 512, reinterpret_cast<const uint8_t*>(image.data() + at)) >= 0;
        // EndOta is sent only after every write succeeded; zero counts as success.
        ok = ok && device->EndOta(firmware.idVendor(), firmware.idProduct(), firmware.HardwareVersion(),
                                  firmware.FirmwareVersion(), firmware.Synchro(), firmware.Checksum()) == 0;
        // Events are pumped rather than slept through, so the device keeps handling its traffic
        // during the pause.
        platform::TEventWait pause(std::chrono::milliseconds(1000));
        while (!pause.Expired())
            pause.PumpOnce();
        // Disconnecting inside the measured span lets the next iteration connect afresh.
        device->Disconnect();
        gDevice.cpu += ProcessCpuSeconds() - cpu0;
        gDevice.wall += Now() - wall0;
        ++gDevice.updates;
        // Skipped only after the totals were added, so a failed iteration still counts in the
        // report.
        if (!ok) state.SkipWithError("update failed");
    }
    Report(state, gDevice);
}

// targets counts every target tried across iterations and done the ones whose row ended in Done;
// main prints both.
struct TFleetTotals {
    double guiCpu = 0, processCpu = 0, wall = 0;
    int targets = 0, done = 0;
} gFleet;

// Starts 16 simulators that share one private key file and each have a distinct serial, then shows
// them all in one window. Each iteration starts a fleet update of all 16 at once and waits for the
// summary. It records the CPU time of the calling thread and of the whole process against wall
// time.
void BM_WindowFleetUpdate(benchmark::State& state) {
    constexpr int kTargets = 16;
    // The engine asks for access level 96 as the command line does: the targets and the window
    // share the test keys (a private copy; the readers refuse files that others may read).
    QTemporaryDir keysDir;
    // keysDir lives until the function returns, so the key file outlasts the simulators and the
    // fleet run that read it.
    const QString keys = keysDir.filePath("access-test-keys.json");
    QFile::copy(QStringLiteral(QUORVALIX_SOURCE_DIR "/tests/data/access-test-keys.json"), keys);
    QFile::setPermissions(keys, QFile::ReadOwner | QFile::WriteOwner);
    std::vector<std::unique_ptr<TSim>> sims;
    for (int i = 0; i < kTargets; ++i) {
        sims.push_back(std::make_unique<TSim>());
        sims.back()->extra = {"--keys", keys};
        // i + 0x10 always gives two hex digits, 10 to 1F, so i = 0 yields 0A1B2C10FFFFFFFF and i =
        // 15 yields 0A1B2C1FFFFFFFFF.
        sims.back()->serial =
            QStringLiteral("0A1B2C%1FFFFFFFF").arg(i + 0x10, 2, 16, QLatin1Char('0')).toUpper();
        // Returning here destroys the simulators already started, and each one is killed by its
        // destructor.
        if (!sims.back()->Start()) {
            state.SkipWithError("pirox-sim did not start");
            return;
        }
    }
    TForm1Options options;
    options.startDiscovery = false;
    TForm1 form(options);
    form.show();
    for (const auto& sim : sims) {
        const nlohmann::json answer = {{"VID", 4644},
                                       {"PID", 61440},
                                       {"Serial", sim->serial.toStdString()},
                                       {"Ip", "127.0.0.1"},
                                       {"TcpPort", sim->tcp},
                                       {"UdpPort", sim->udp},
                                       {"HW", 1},
                                       {"FW", 6},
                                       {"Lane", 1}};
        form.FinderFoundEx(form.Finder(), answer.dump());
    }
    // Selecting every row hands all 16 devices to the fleet panel.
    form.ListBox1->selectAll();
    TFleetPanel& fleet = *form.FleetPanel;
    fleet.Settings.force = true;  // every iteration sends the image again
    fleet.Settings.keys = LoadAccessKeysFile(keys.toStdString()).keys;
    // Sixteen jobs, one per target, so every target is updated at the same time.
    fleet.edtJobs->setValue(kTargets);
    bool finished = false;
    // The summary callback only raises the flag that the wait below polls; its text is ignored.
    fleet.ShowSummary = [&](const QString&, bool) { finished = true; };
    for (auto _ : state) {
        finished = false;
        // ThreadCpuSeconds is read on the thread that made the QApplication in main, which is the
        // window's thread.
        const double gui0 = ThreadCpuSeconds(), cpu0 = ProcessCpuSeconds(), wall0 = Now();
        // Either a refused start or no summary within 180 s skips and returns. The totals keep
        // whatever earlier iterations added.
        if (!fleet.StartUpdate() || !WaitUntil([&] { return finished; }, 180000)) {
            state.SkipWithError("fleet update did not finish");
            return;
        }
        gFleet.guiCpu += ThreadCpuSeconds() - gui0;
        gFleet.processCpu += ProcessCpuSeconds() - cpu0;
        gFleet.wall += Now() - wall0;
        gFleet.targets += kTargets;
        for (const auto& d : form.Devices()) {
            // A device with no row counts as not done; every device not done is printed with its
            // serial and its row text.
            const bool done = fleet.Row(*d) && fleet.Row(*d)->state == update::TUpdateState::Done;
            gFleet.done += done;
            if (!done)
                std::fprintf(stderr, "%s: %s\n", d->SerialNumber.ToSsid().c_str(),
                             qPrintable(fleet.RowText(*d)));
        }
    }
    // Shares over all iterations together, not only the last one.
    state.counters["gui_core_share"] = gFleet.guiCpu / gFleet.wall;
    state.counters["process_core_share"] = gFleet.processCpu / gFleet.wall;
}

BENCHMARK(BM_DeviceOnlyUpdate)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowUpdate)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowFleetUpdate)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvalix

int main(int argc, char** argv) {
    // Runs offscreen unless a platform is already set, so the window benchmarks need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    using quorvalix::gDevice;
    using quorvalix::gWindow;
    // Printed only when both single-update benchmarks ran at least once; the ratio is shown as 0
    // when the device alone used no CPU.
    if (gWindow.updates > 0 && gDevice.updates > 0) {
        const double window = gWindow.cpu / gWindow.updates, device = gDevice.cpu / gDevice.updates;
        std::printf(
            "window update: %.3f s CPU per update (%.1f%% of one core over %.2f s); "
            "device alone: %.3f s; ratio window/device %.2f\n",
            window, 100 * gWindow.cpu / gWindow.wall, gWindow.wall / gWindow.updates, device,
            device > 0 ? window / device : 0.0);
    }
    using quorvalix::gFleet;
    // The number of runs is taken as targets / 16: two runs give 32 targets, so the wall time is
    // halved.
    if (gFleet.wall > 0)
        std::printf(
            "window fleet update, 16 targets at once: %d of %d done, %.2f s per run; window thread "
            "%.1f%% of one core (goal: under 10%%), whole process %.1f%%\n",
            gFleet.done, gFleet.targets, gFleet.wall / (gFleet.targets / 16),
            100 * gFleet.guiCpu / gFleet.wall, 100 * gFleet.processCpu / gFleet.wall);
    benchmark::Shutdown();
    return 0;
}
