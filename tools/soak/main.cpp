// quorvalix-soak: many firmware updates in a row against pirox-sim, each with a random fault, with
// discovery, blink, lane and session reads between them. It checks that every run ends (a
// watchdog), that every update reports the outcome its fault calls for, and that the process gives
// back its memory and descriptors. Exit status 0 when every check held.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "devices/access_keys.h"
#include "devices/velto_devices_pirox.h"
#include "net/velto_net_finder.h"
#include "platform/event_wait.h"
#include "platform/mutex.h"
#include "platform/net_endpoint.h"
#include "platform/process_stats.h"
#include "tools/soak/soak_faults.h"
#include "update/update_engine.h"

using namespace quorvalix;
using namespace quorvalix::soak;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFF;

void Pump(const std::function<bool()>& done, milliseconds timeout) {
    platform::TEventWait wait(timeout);
    while (!done() && !wait.Expired())
        wait.PumpOnce();
}

// Ends the process when a run does not end in time: a hang is the one failure that no later
// check could report.
class TWatchdog {
  public:
    TWatchdog() : fThread([this] { Watch(); }) {}
    ~TWatchdog() {
        {
            platform::TMutexLock lock(fMutex);
            fStop = true;
        }
        fWake.notify_all();
        fThread.join();
    }
    void Arm(std::chrono::seconds limit, std::string what) {
        platform::TMutexLock lock(fMutex);
        fDeadline = Clock::now() + limit;
        fWhat = std::move(what);
        fArmed = true;
    }
    void Disarm() {
        platform::TMutexLock lock(fMutex);
        fArmed = false;
    }

  private:
    void Watch() {
        platform::TMutexLock lock(fMutex);
        for (;;) {
            fWake.WaitFor(lock, std::chrono::seconds(1),
                          [this]() QX_NO_THREAD_SAFETY_ANALYSIS { return fStop; });
            if (fStop) return;
            if (fArmed && Clock::now() > fDeadline) {
                std::fprintf(stderr, "quorvalix-soak: watchdog: %s did not end in time\n", fWhat.c_str());
                std::fflush(stdout);
                std::_Exit(3);
            }
        }
    }

    platform::TMutex fMutex;
    platform::TCondition fWake;
    bool fStop QX_GUARDED_BY(fMutex) = false;
    bool fArmed QX_GUARDED_BY(fMutex) = false;
    Clock::time_point fDeadline QX_GUARDED_BY(fMutex);
    std::string fWhat QX_GUARDED_BY(fMutex);
    std::thread fThread;
};

// One simulator process on loopback, every port chosen free.
class TSim {
  public:
    ~TSim() {
        fProcess.kill();
        fProcess.waitForFinished(3000);
    }
    bool Start(const QString& program, const QStringList& args) {
        fProcess.setProgram(program);
        fProcess.setArguments(QStringList{"--bind", "127.0.0.1", "--port", "0", "--tcp-port", "0",
                                          "--udp-port", "0", "--quit-on-eof"} +
                              args);
        fProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&fProcess, &QProcess::readyReadStandardOutput, [this] { Collect(); });
        fProcess.start();
        Pump([this] { return tcp != 0 || fProcess.state() == QProcess::NotRunning; }, milliseconds(10000));
        return tcp != 0;
    }
    // Log lines that carry the named fault.
    int FaultLines() {
        Collect();
        return fFaultLines;
    }

    uint16_t tcp = 0, udp = 0, discovery = 0;

  private:
    void Collect() {
        while (fProcess.canReadLine()) {
            const auto line = nlohmann::json::parse(fProcess.readLine().toStdString(), nullptr, false);
            if (line.is_discarded()) continue;
            if (line.value("event", "") == "listening") {
                tcp = line.value("tcp", uint16_t(0));
                udp = line.value("udp", uint16_t(0));
                discovery = line.value("port", uint16_t(0));
            }
            if (line.contains("faults")) ++fFaultLines;
        }
    }
    QProcess fProcess;
    int fFaultLines = 0;
};

// Discovery on the loopback broadcast address only: true when the simulator answered.
bool Discover(uint16_t port) {
    TVeltoIpFinder finder;
    finder.Port = port;
    finder.SetScope({kLoopbackBroadcast});
    bool found = false;
    finder.OnFound = [&](TVeltoIpFinder&, PVeltoUdpDiscoveryAnswer) { found = true; };
    finder.OnFoundEx = [&](TVeltoIpFinder&, const std::string&) { found = true; };
    finder.Start(true);
    Pump([&] { return found; }, milliseconds(5000));
    finder.Stop();
    return found;
}

// Connects an electronic target over either link and makes it blink, reads its lane and its
// session log. Empty when all went well, else what failed.
std::string TargetReads(const TSim& sim, bool stream) {
    std::unique_ptr<TVeltoPiroxDevice> device(CreateDevice<TVeltoPiroxDevice>(nullptr));
    device->SetRequestTimeout(2000);
    const TIPAddress address = HostToNet32(kLoopback);
    TVeltoCustomPhyDevice* phy = nullptr;
    if (stream)
        phy = new TVeltoTcpPhyDevice(device.get(), address, sim.tcp);
    else
        phy = new TVeltoPiroxUdpPhyDevice(device.get(), address, sim.udp);
    std::string error;
    uint16_t lane = 0;
    if (ConnectAndWait(*device, phy, milliseconds(5000)) != TConnectWait::Connected)
        error = "connect";
    else if (const TVeltoStatus s = device->MakeHereIAmSignal(); IsFailure(s))
        error = "blink " + StatusName(s);
    else if (const TVeltoStatus s = device->GetLane(&lane); IsFailure(s))
        error = "lane " + StatusName(s);
    else if (const TVeltoStatus s = device->ReadSession(); IsFailure(s))
        error = "session " + StatusName(s);
    device->Disconnect();
    return error.empty() ? error : std::string(stream ? "tcp " : "udp ") + error;
}

// Key files in a private folder: the readers refuse files that others may read.
QString PrivateCopy(const QTemporaryDir& dir, const QString& from) {
    const QString to = dir.filePath(QFileInfo(from).fileName());
    QFile::remove(to);
    if (!QFile::copy(from, to)) return {};
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    return to;
}

struct TStatsPoint {
    platform::TProcessStats stats;
    bool valid = false;
};

TStatsPoint Measure() {
    const auto s = platform::CurrentProcessStats();
    return s ? TStatsPoint{*s, true} : TStatsPoint{};
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quorvalix-soak");
    QCommandLineParser p;
    p.setApplicationDescription(
        "Runs firmware updates one after another against pirox-sim on loopback, each with a random fault "
        "of the simulator, with discovery, blink, lane and session reads between them, and checks every "
        "outcome, the absence of hangs and that memory and descriptors stay level.");
    p.addHelpOption();
    const QString data = QStringLiteral(QUORVALIX_SOURCE_DIR "/tests/data/");
    p.addOptions({
        {"runs", "Number of updates (default 200).", "N", "200"},
        {"seed", "Seed of the fault choice (default: from the clock).", "N"},
        {"sim", "The simulator program (default: pirox-sim beside this program).", "FILE"},
        {"keys", "Access-level key file shared by host and simulator (default: the test keys).", "FILE",
         data + "access-test-keys.json"},
        {"firmware-key", "The simulator's firmware key file (default: the test key).", "FILE",
         data + "firmware-test-key.json"},
        {"watchdog", "Seconds one run may take before the soak is stopped as hung (default 120).", "S",
         "120"},
        {"rss-margin", "Allowed growth of resident memory after the 10th run, in KiB (default 8192).", "KIB",
         "8192"},
        {"fd-margin", "Allowed growth of open descriptors after the 10th run (default 2).", "N", "2"},
        {"verbose", "Print one line per run."},
    });
    p.process(app);
    auto number = [&](const char* name, uint64_t& out) {
        bool ok = false;
        out = p.value(name).toULongLong(&ok);
        if (!ok) std::fprintf(stderr, "quorvalix-soak: --%s needs a number\n", name);
        return ok;
    };
    uint64_t runs = 0, watchdogSeconds = 0, rssMargin = 0, fdMargin = 0, seed = 0;
    if (!number("runs", runs) || !number("watchdog", watchdogSeconds) || !number("rss-margin", rssMargin) ||
        !number("fd-margin", fdMargin))
        return 2;
    seed = uint64_t(Clock::now().time_since_epoch().count());
    if (p.isSet("seed") && !number("seed", seed)) return 2;
    const QString simProgram =
        p.isSet("sim") ? p.value("sim") : QCoreApplication::applicationDirPath() + "/pirox-sim";

    QTemporaryDir keyDir;
    const QString accessKeys = PrivateCopy(keyDir, p.value("keys"));
    const QString firmwareKey = PrivateCopy(keyDir, p.value("firmware-key"));
    if (accessKeys.isEmpty() || firmwareKey.isEmpty()) {
        std::fprintf(stderr, "quorvalix-soak: cannot read the key files\n");
        return 2;
    }
    const TAccessKeysLoad keys = LoadAccessKeysFile(accessKeys.toStdString());
    if (keys.error) {
        std::fprintf(stderr, "quorvalix-soak: %s\n", keys.error->c_str());
        return 2;
    }
    // The update engine as the command line drives it, with short time-outs: one attempt (a
    // retry would hide the fault's outcome) and no history.
    update::TUpdateSettings settings;
    settings.keys = keys.keys;
    settings.requestTimeout = 500;
    settings.connectTimeout = milliseconds(3000);
    settings.settleDelay = milliseconds(100);
    settings.comebackTimeout = milliseconds(10000);
    settings.comebackInterval = milliseconds(100);
    update::TUpdateImage image;
    if (const auto error = update::LoadUpdateImage({}, image)) {
        std::fprintf(stderr, "quorvalix-soak: %s\n", error->c_str());
        return 2;
    }
    // The simulated targets run firmware 17: 512-byte blocks, and every electronic-target request.
    const auto blocks = uint32_t((image.bytes.size() + 511) / 512);

    std::printf("quorvalix-soak: %llu runs, seed %llu, %zu-byte image in %u blocks\n",
                (unsigned long long)runs, (unsigned long long)seed, image.bytes.size(), blocks);
    std::mt19937 rng(uint32_t(seed ^ (seed >> 32)));
    TWatchdog watchdog;
    const TStatsPoint start = Measure();
    TStatsPoint tenth, last;
    std::map<std::string, int> byFault, failedByFault;
    int succeeded = 0, wrong = 0, readFailures = 0, discoveryFailures = 0;
    const auto soakStart = Clock::now();

    for (uint64_t run = 1; run <= runs; ++run) {
        const TSoakFault fault = RandomFault(rng, blocks, settings.requestTimeout);
        watchdog.Arm(std::chrono::seconds(watchdogSeconds),
                     "run " + std::to_string(run) + " (" + fault.detail + ")");
        const auto runStart = Clock::now();
        ++byFault[fault.name];
        std::string problem;
        update::TUpdateOutcome result;
        {
            TSim sim;
            if (!sim.Start(simProgram,
                           QStringList{"--fw", "17", "--keys", accessKeys, "--firmware-key", firmwareKey} +
                               fault.simArgs)) {
                std::fprintf(stderr, "quorvalix-soak: run %llu: the simulator did not start\n",
                             (unsigned long long)run);
                return 1;
            }
            // The update on a thread of its own, as the command line runs it; this thread keeps
            // reading the simulator's log meanwhile.
            std::atomic<bool> finished{false};
            update::TUpdateTarget target;
            target.address = "tcp://127.0.0.1:" + std::to_string(sim.tcp);
            target.hostAddress = kLoopback;
            target.port = sim.tcp;
            update::TUpdateJob job(target);
            std::unique_ptr<QThread> worker(QThread::create([&] {
                result = update::RunUpdate(job, image, settings, {});
                finished.store(true, std::memory_order_release);
            }));
            // The thread's end reaches this thread as an event, which ends the wait below.
            QObject::connect(worker.get(), &QThread::finished, &app, [] {});
            worker->start();
            Pump([&] { return finished.load(std::memory_order_acquire); },
                 milliseconds(watchdogSeconds * 1000));
            worker->wait();

            if (!Discover(sim.discovery)) {
                ++discoveryFailures;
                problem += " discovery failed;";
            }
            if (const std::string e = TargetReads(sim, run % 2 == 0); !e.empty()) {
                ++readFailures;
                problem += " " + e + ";";
            }
            if (!fault.simArgs.isEmpty() && sim.FaultLines() == 0 && fault.name != "close")
                problem += " the simulator never applied the fault;";
        }
        // Only an update that ran to the end counts: a skip would mean the target was never updated.
        const bool ok = result.state == update::TUpdateState::Done;
        if (ok) {
            ++succeeded;
        } else {
            ++failedByFault[fault.name];
        }
        const TSoakExpectation& e = fault.expect;
        const bool matches =
            ok == e.ok && (ok || (result.state == update::TUpdateState::Failed &&
                                  result.failure == e.failure && result.status == StatusName(e.status)));
        if (!matches) {
            ++wrong;
            problem +=
                std::string(" expected ") +
                (e.ok ? "done" : std::string(update::FailureName(e.failure)) + " " + StatusName(e.status)) +
                ", got " +
                (ok ? "done"
                    : std::string(update::StateName(result.state)) + " " +
                          update::FailureName(result.failure) + " " + result.status + " (" + result.reason +
                          ")") +
                ";";
        }
        watchdog.Disarm();
        const double seconds = std::chrono::duration<double>(Clock::now() - runStart).count();
        const TStatsPoint now = Measure();
        if (run == 10) tenth = now;
        last = now;
        if (p.isSet("verbose") || !problem.empty())
            std::printf("run %3llu  %-45s %-18s %5.1f s  rss %llu KiB  fds %u%s%s\n", (unsigned long long)run,
                        fault.detail.c_str(), ok ? "ok" : update::FailureName(result.failure), seconds,
                        (unsigned long long)now.stats.residentKb, now.stats.openFds,
                        problem.empty() ? "" : "  PROBLEM:", problem.c_str());
        std::fflush(stdout);
    }

    const double total = std::chrono::duration<double>(Clock::now() - soakStart).count();
    std::printf(
        "\nruns %llu in %.0f s: %d succeeded, %d failed as their fault calls for, %d wrong outcomes\n",
        (unsigned long long)runs, total, succeeded, int(runs) - succeeded - wrong, wrong);
    std::printf("%-16s %6s %8s\n", "fault", "runs", "failed");
    for (const auto& [name, count] : byFault)
        std::printf("%-16s %6d %8d\n", name.c_str(), count, failedByFault[name]);
    std::printf("discovery failures %d, target read failures %d\n", discoveryFailures, readFailures);
    bool steady = true;
    auto row = [](const char* name, const TStatsPoint& s) {
        if (s.valid)
            std::printf("%-14s rss %8llu KiB  fds %4u\n", name, (unsigned long long)s.stats.residentKb,
                        s.stats.openFds);
    };
    row("start", start);
    row("after run 10", tenth);
    row("end", last);
    if (runs >= 10 && tenth.valid && last.valid) {
        if (last.stats.residentKb > tenth.stats.residentKb + rssMargin) {
            std::printf("resident memory grew by %llu KiB after run 10 (margin %llu KiB)\n",
                        (unsigned long long)(last.stats.residentKb - tenth.stats.residentKb),
                        (unsigned long long)rssMargin);
            steady = false;
        }
        if (last.stats.openFds > tenth.stats.openFds + fdMargin) {
            std::printf("open descriptors grew by %u after run 10 (margin %llu)\n",
                        last.stats.openFds - tenth.stats.openFds, (unsigned long long)fdMargin);
            steady = false;
        }
    }
    const bool passed = wrong == 0 && readFailures == 0 && discoveryFailures == 0 && steady;
    std::printf("%s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
}
