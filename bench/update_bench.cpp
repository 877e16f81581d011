// Wall time of `quorvalix-cli update` against pirox-sim targets on loopback: one target alone,
// eight targets with --jobs 8 and 32 targets with --jobs 32, measured in the same run. The update
// is bound by request round trips and the targets' restarts more than by this machine's
// processors; the ratio of 32 at once to one alone is the figure to watch (about 2 on two cores
// with the simulators sharing them).
//
// Build quorvalix-cli and pirox-sim first; the benchmark finds them in tools/ beside bench/.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

QString ToolsDir() {
    return QCoreApplication::applicationDirPath() + "/../tools";
}

// The test keys, copied to a private folder (the readers refuse files others may read).
class TKeys {
  public:
    TKeys() {
        // The test data of this source tree (the benchmark is built beside it).
        const QString data = QStringLiteral(QUORVALIX_SOURCE_DIR "/tests/data");
        for (const char* name : {"access-test-keys.json", "firmware-test-key.json"}) {
            QFile::copy(data + "/" + name, fDir.filePath(name));
            QFile::setPermissions(fDir.filePath(name), QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    QString Path(const char* name) const { return fDir.filePath(name); }

  private:
    QTemporaryDir fDir;
};

void Pump(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(5);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

class TSim {
  public:
    explicit TSim(const TKeys& keys) {
        fProcess.setProgram(ToolsDir() + "/pirox-sim");
        fProcess.setArguments({"--bind", "127.0.0.1", "--port", "0", "--tcp-port", "0", "--udp-port", "0",
                               "--keys", keys.Path("access-test-keys.json"), "--firmware-key",
                               keys.Path("firmware-test-key.json"), "--fw", "6"});
        fProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The request log is read and dropped as it comes, so the simulator never blocks on it.
        QObject::connect(&fProcess, &QProcess::readyReadStandardOutput, [this] {
            while (fProcess.canReadLine()) {
                auto line = nlohmann::json::parse(fProcess.readLine().toStdString(), nullptr, false);
                if (!line.is_discarded() && line.value("event", "") == "listening") port = line["tcp"];
            }
        });
        fProcess.start();
        Pump([&] { return port != 0 || fProcess.state() == QProcess::NotRunning; }, 10000);
    }
    ~TSim() {
        fProcess.kill();
        fProcess.waitForFinished(3000);
    }
    QString Target() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(port); }
    uint16_t port = 0;

  private:
    QProcess fProcess;
};

// Seconds for one CLI run; negative when it failed.
double RunUpdate(const QStringList& targets, int jobs, const TKeys& keys) {
    QProcess cli;
    cli.setProgram(ToolsDir() + "/quorvalix-cli");
    cli.setArguments(QStringList{"update"} + targets +
                     QStringList{"--jobs", QString::number(jobs), "--json", "--force", "--keys",
                                 keys.Path("access-test-keys.json")});
    QElapsedTimer clock;
    clock.start();
    cli.start();
    Pump([&] { return cli.state() == QProcess::NotRunning; }, 120000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    return cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0 ? seconds : -1;
}

struct TFixture {
    TKeys keys;
    std::vector<std::unique_ptr<TSim>> sims;
    QStringList Targets(size_t n) const {
        QStringList t;
        for (size_t i = 0; i < n; ++i)
            t << sims[i]->Target();
        return t;
    }
};

TFixture& Fixture() {
    static TFixture f;
    if (f.sims.empty())
        for (int i = 0; i < 32; ++i)
            f.sims.push_back(std::make_unique<TSim>(f.keys));
    return f;
}

std::map<std::string, double> gBest;  // best wall time of each case, seconds

void Update(benchmark::State& state, size_t targets, int jobs, const char* name) {
    TFixture& f = Fixture();
    for (auto _ : state) {
        const double seconds = RunUpdate(f.Targets(targets), jobs, f.keys);
        if (seconds < 0) {
            state.SkipWithError("update failed");
            return;
        }
        state.SetIterationTime(seconds);
        auto [it, inserted] = gBest.emplace(name, seconds);
        if (!inserted) it->second = std::min(it->second, seconds);
    }
    state.counters["targets"] = double(targets);
}

void BM_UpdateOneTarget(benchmark::State& state) {
    Update(state, 1, 1, "one");
}
void BM_UpdateEightTargetsJobs8(benchmark::State& state) {
    Update(state, 8, 8, "eight");
}
void BM_UpdateThirtyTwoTargetsJobs32(benchmark::State& state) {
    Update(state, 32, 32, "thirty-two");
}
BENCHMARK(BM_UpdateOneTarget)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateEightTargetsJobs8)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateThirtyTwoTargetsJobs32)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gBest.count("one")) {
        std::printf("\nupdate wall time (best of runs): 1 target %.3f s", gBest["one"]);
        for (auto [name, label] :
             {std::pair{"eight", "8 targets --jobs 8"}, std::pair{"thirty-two", "32 targets --jobs 32"}})
            if (gBest.count(name))
                std::printf(", %s %.3f s (ratio %.2f)", label, gBest[name], gBest[name] / gBest["one"]);
        std::printf("\n");
        if (gBest.count("thirty-two"))
            std::printf("ratio 32 targets (--jobs 32) / 1 target: %.2f (goal: no worse than 2.0)\n",
                        gBest["thirty-two"] / gBest["one"]);
    }
    Fixture().sims.clear();
    return 0;
}
