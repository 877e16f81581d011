// CPU use of the window while a firmware update runs against pirox-sim on loopback, measured with
// getrusage around each update. Baseline in the same run: the same update driven straight through
// the device object, without the window (same requests, same one-second pause at the end).
// Prints the window's CPU seconds per update, the share of one core it used while the update ran,
// and the ratio of the window's CPU time to the baseline's.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QProcess>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/main_form.h"
#include "platform/event_wait.h"

namespace quorvalix {
namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processes events until the condition holds or the time is up.
template <class Predicate>
bool WaitUntil(Predicate done, int ms) {
    platform::TEventWait wait{std::chrono::milliseconds(ms)};
    while (!done()) {
        if (wait.Expired()) return false;
        wait.PumpOnce();
    }
    return true;
}

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// pirox-sim started next to this program's build tree, with the sample firmware key.
struct TSim {
    QProcess process;
    uint16_t udp = 0, tcp = 0;

    bool Start() {
        const QString build = QCoreApplication::applicationDirPath() + "/..";
        process.setProgram(build + "/tools/pirox-sim");
        process.setArguments({"--bind", "127.0.0.1", "--port", "0", "--tcp-port", "0", "--udp-port", "0",
                              "--fw", "6", "--serial", "0A1B2C3D4E5F6071", "--firmware-key",
                              build + "/firmware/carried/firmware-test-key.json"});
        process.start();
        if (!process.waitForStarted(5000)) return false;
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

TSim& Sim() {
    static TSim sim;
    static const bool started = sim.Start();
    if (!started) {
        std::fprintf(stderr, "window_bench: pirox-sim did not start\n");
        std::exit(1);
    }
    return sim;
}

struct TTotals {
    double cpu = 0, wall = 0;
    int updates = 0;
};
TTotals gWindow, gDevice;

void Report(benchmark::State& state, const TTotals& t) {
    state.counters["cpu_s_per_update"] = t.cpu / t.updates;
    state.counters["wall_s_per_update"] = t.wall / t.updates;
    state.counters["core_share"] = t.cpu / t.wall;
}

void BM_WindowUpdate(benchmark::State& state) {
    TSim& sim = Sim();
    TForm1Options options;
    options.startDiscovery = false;
    TForm1 form(options);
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
    form.FinderFoundEx(form.Finder(), answer.dump());
    form.ListBox1->setCurrentIndex(form.Model->index(0));
    TVeltoPiroxDevice& device = *form.Devices()[0]->Device;
    for (auto _ : state) {
        state.PauseTiming();
        form.btnConnect->click();
        if (!WaitUntil([&] { return device.Connected(); }, 5000)) state.SkipWithError("no stream link");
        state.ResumeTiming();
        const double cpu0 = CpuSeconds(), wall0 = Now();
        form.btnUpdateClick();
        gWindow.cpu += CpuSeconds() - cpu0;
        gWindow.wall += Now() - wall0;
        ++gWindow.updates;
    }
    Report(state, gWindow);
}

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
        const double cpu0 = CpuSeconds(), wall0 = Now();
        bool ok = device->BeginOta() == 0;
        for (size_t at = 0; ok && at < image.size(); at += 512)
            ok =
                device->WriteOta(uint32_t(at), 512, reinterpret_cast<const uint8_t*>(image.data() + at)) >= 0;
        ok = ok && device->EndOta(firmware.idVendor(), firmware.idProduct(), firmware.HardwareVersion(),
                                  firmware.FirmwareVersion(), firmware.Synchro(), firmware.Checksum()) == 0;
        platform::TEventWait pause(std::chrono::milliseconds(1000));
        while (!pause.Expired())
            pause.PumpOnce();
        device->Disconnect();
        gDevice.cpu += CpuSeconds() - cpu0;
        gDevice.wall += Now() - wall0;
        ++gDevice.updates;
        if (!ok) state.SkipWithError("update failed");
    }
    Report(state, gDevice);
}

BENCHMARK(BM_DeviceOnlyUpdate)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowUpdate)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvalix

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    using quorvalix::gDevice;
    using quorvalix::gWindow;
    if (gWindow.updates > 0 && gDevice.updates > 0) {
        const double window = gWindow.cpu / gWindow.updates, device = gDevice.cpu / gDevice.updates;
        std::printf(
            "window update: %.3f s CPU per update (%.1f%% of one core over %.2f s); "
            "device alone: %.3f s; ratio window/device %.2f\n",
            window, 100 * gWindow.cpu / gWindow.wall, gWindow.wall / gWindow.updates, device,
            device > 0 ? window / device : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
