#pragma once

// Pieces the benchmarks that drive a window or a simulator share: wall time, waiting while the
// thread's events run, and the CPU probes of the platform layer.

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "net/velto_net.h"
#include "platform/event_wait.h"
#include "platform/process_stats.h"
#include "tests/common/sim_targets.h"

namespace quorvalix::bench {

using platform::ProcessCpuSeconds;
using platform::ThreadCpuSeconds;

// Seconds on the steady clock.
inline double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Processes the thread's events until the condition holds or the time is up.
template <class Predicate>
bool WaitUntil(Predicate done, int ms) {
    platform::TEventWait wait{std::chrono::milliseconds(ms)};
    while (!done()) {
        if (wait.Expired()) return false;
        wait.PumpOnce();
    }
    return true;
}

// The value below which the share p (0..1) of the values lie; 0 for none.
inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Starts pirox-sim (beside bench/ in tools/) on loopback with free ports and the given options,
// and returns its targets as discovery would give them; its log lines are read and dropped from
// then on, so that the pipe never fills.
inline std::vector<TDiscoveredTarget> StartSimTargets(QProcess& process, const QStringList& extra) {
    process.setProgram(QCoreApplication::applicationDirPath() + "/../tools/pirox-sim");
    process.setArguments(QStringList{"--bind", "127.0.0.1", "--port", "0", "--tcp-port", "0", "--udp-port",
                                     "0", "--quit-on-eof"} +
                         extra);
    process.start();
    std::vector<TDiscoveredTarget> targets;
    WaitUntil(
        [&] {
            while (process.canReadLine()) {
                const auto line = nlohmann::json::parse(process.readLine().toStdString(), nullptr, false);
                if (line.is_discarded() || line.value("event", "") != "listening") continue;
                targets = test::SimTargets(line);
                return true;
            }
            return false;
        },
        10000);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&process] { process.readAll(); });
    return targets;
}

}  // namespace quorvalix::bench
